// The stop's live step against a realtime service inside the test, on the virtual clock: what
// the step waits for (the pump's last blocks, the final text) ends it, not the next look.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/log.h"
#include "speech/stt_stream.h"
#include "tests/fakes/fake_realtime.h"
#include "tests/support/read_text.h"
#include "tests/unit/dictation_fixture.h"

namespace tovalen {
namespace {

class LiveFinishTest : public DictationTest {
 protected:
  LiveFinishTest() { realtime_ = service_; }

  void SetUp() override {
    DictationTest::SetUp();
    std::random_device rd;
    log_file_ = dir_.parent_path() / ("live-finish-" + std::to_string(rd()) + ".log");
    log_open_file(log_file_.string());
  }
  void TearDown() override {
    DictationTest::TearDown();
    log_open_file("");
    std::filesystem::remove(log_file_);
  }

  bool logged(const std::string& line) {
    return test::read_text(log_file_).find(line) != std::string::npos;
  }

  std::shared_ptr<FakeRealtime> service_ = std::make_shared<FakeRealtime>("hello world");
  std::filesystem::path log_file_;
};

// The release comes while the pump sits in its pause with blocks not yet fed: the capture's end
// wakes it, its feed wakes the stop, and the final ends the wait; no 0.05 s look passes.
TEST_F(LiveFinishTest, TheHandOverAndTheFinalEndOnTheirEvents) {
  dictation_->_start_rec("en");
  wait_until(
      [&] {
        std::lock_guard<std::mutex> lock(rec().mu);
        return rec().stt != nullptr;
      },
      "the stream did not go live");
  mic_->deliver_samples(8000);
  dictation_->_stop_and_type("en");
  EXPECT_EQ(typed(), "hello world");
  EXPECT_TRUE(logged("stream: final in 0.00s (0.5s audio)")) << test::read_text(log_file_);
  EXPECT_EQ(service_->chunk_bytes(), 16000u);  // every block reached the service
  EXPECT_TRUE(http_->requests().empty());      // no upload
}

}  // namespace
}  // namespace tovalen
