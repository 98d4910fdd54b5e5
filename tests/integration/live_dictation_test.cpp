// Dictations on the live road: the real pump, live stream and stop against the realtime service
// and worker on 127.0.0.1, with the microphone, keyboard, clipboard and upload client faked.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/log.h"
#include "platform/websocket_client.h"
#include "speech/audio.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/free_port.h"
#include "tests/support/in_order.h"
#include "tests/support/live_backend.h"
#include "tests/support/read_text.h"
#include "tests/unit/api_dictation_fixture.h"

namespace tovalen {
namespace {

using backend::WorkerScript;
using K = WorkerScript::Kind;

constexpr std::size_t BLOCK = 320;  // 20 ms

// A worker that says "ready" only after `ms` and then answers `final_text`.
WorkerScript ready_after(int ms, std::string final_text) {
  WorkerScript s;
  s.kind = K::ready_after;
  s.delay = std::chrono::milliseconds(ms);
  s.text = std::move(final_text);
  return s;
}

class LiveDictationTest : public ApiDictationTest {
 protected:
  void SetUp() override {
    ApiDictationTest::SetUp();
    api_->platform.websocket_client = [] { return make_websocket_client(); };
    api_->cfg.set("supabase_url", live_.base_url());
    api_->cfg.set("supabase_anon", test::LIVE_KEY);
    previous_log_ = log_file_path();
    log_open_file((dir_ / "startup.log").string());
  }
  void TearDown() override {
    ApiDictationTest::TearDown();
    log_open_file(previous_log_);
  }

  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::string text = test::read_text(dir_ / "startup.log");
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      out.push_back(line.size() > 14 ? line.substr(14) : line);  // without the time
      at = end + 2;
    }
    return out;
  }

  // A recording of `blocks` 20 ms blocks at the microphone's pace, each block different, so
  // that order and completeness both show in its PCM16; answers the PCM16 of all of it.
  std::string record(std::size_t blocks) {
    std::string pcm;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::vector<float> block(BLOCK);
      for (std::size_t i = 0; i < BLOCK; ++i)
        block[i] = 0.5f * std::sin(0.001f * static_cast<float>(b * BLOCK + i) * (1 + b % 7));
      EXPECT_TRUE(mic_->deliver(block));
      pcm += _pcm16_bytes(block);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pcm;
  }

  // The worker's record of the latest stream that announced itself.
  std::optional<backend::StreamRecord> last_stream() {
    std::optional<backend::StreamRecord> r;
    for (auto& [conn, text] : live_.realtime->received()) {
      Json f = Json::parse(text);
      if (f["payload"]["event"] == "open") r = live_.worker->stream(f["payload"]["payload"]["sid"]);
    }
    return r;
  }

  test::LiveBackend live_;
  std::string previous_log_;
};

TEST_F(LiveDictationTest, EveryBlockReachesTheWorkerInOrderAndTheFinalIsTyped) {
  ASSERT_TRUE(live_.ready);
  // Ready only after a while, so that blocks pile up while the stream connects.
  live_.worker->push(ready_after(500, "streamed final"));

  api_->_start_rec("en");
  std::string pcm = record(125);  // 2.5 s: more than the end message carries
  // The last blocks come after the release, while the microphone stops, and only once the pump
  // has fed everything before them: they carry the last word all the same.
  mic_->while_stopping = [&] {
    EXPECT_TRUE(test::eventually([&] {
      std::lock_guard<std::mutex> lock(api_->rec.mu);
      return api_->rec.fed == api_->rec.frames.size();
    }));
    pcm += record(10);
  };
  api_->_stop_and_type("en");

  EXPECT_EQ(typed(), "streamed final");
  EXPECT_TRUE(http_->requests().empty()) << "no upload on the live road";
  EXPECT_TRUE(
      test::in_order(log_lines(), {"stream: live streaming engaged", "stream: final in *"}));
  wait_threads();
  // The worker's record of the one stream this dictation made.
  std::optional<backend::StreamRecord> r = last_stream();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->audio == pcm) << "received " << r->audio.size() << " bytes of " << pcm.size();
  EXPECT_EQ(r->end, Json({{"bytes", pcm.size()}}));
}

// The stream becomes live only after its dictation has stopped (and taken the upload road): the
// pump ends it at once, so it neither outlives the dictation nor types its late final.
TEST_F(LiveDictationTest, AStreamLiveOnlyAfterTheStopIsEndedAtOnce) {
  ASSERT_TRUE(live_.ready);
  live_.worker->push(ready_after(1500, "late final"));
  http_->answer_json(completed("uploaded text"));

  api_->_start_rec("en");
  record(25);  // 0.5 s, released before the worker is ready
  api_->_stop_and_type("en");
  EXPECT_EQ(typed(), "uploaded text");
  // Without the pump's end the stream would go on sending chunks for good and its thread
  // would never end.
  wait_threads();
  std::optional<backend::StreamRecord> r = last_stream();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->end, Json({{"audio", ""}})) << "the stream was fed after its dictation";
  EXPECT_EQ(r->chunks, 0u);
  EXPECT_EQ(typed(), "uploaded text") << "the late final was typed";
  EXPECT_TRUE(test::in_order(log_lines(), {"stream: live streaming engaged"}));
}

// A stop that fails after it has taken the live stream (here the allocation that joins the
// audio) still ends the stream: its thread and connection do not outlive the dictation.
TEST_F(LiveDictationTest, AStopThatFailsStillEndsItsStream) {
  ASSERT_TRUE(live_.ready);
  api_->_start_rec("en");
  ASSERT_TRUE(test::eventually(
      [&] { return test::in_order(log_lines(), {"stream: live streaming engaged"}); }));
  record(50);  // 1 s: 64,000 bytes of samples to join
  {
    test::FailLargeAllocations refused(32 * 1024);
    EXPECT_THROW(api_->_stop_and_type("en"), std::bad_alloc);
  }
  wait_threads();
  std::optional<backend::StreamRecord> r = last_stream();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(test::eventually([&] { return !last_stream()->end.is_null(); }))
      << "the stream was never ended";
  EXPECT_EQ(typed(), "");
}

struct FallbackCase {
  const char* name;
  WorkerScript script;
  bool service_up;
  std::vector<std::string> log;  // in this order
};

TEST_F(LiveDictationTest, WithoutAFinalTheUploadRoadTypes) {
  ASSERT_TRUE(live_.ready);
  auto script = [](K k, std::string text = "") {
    WorkerScript s;
    s.kind = k;
    s.text = std::move(text);
    return s;
  };
  const std::vector<FallbackCase> cases = {
      {"the worker sends no final",
       script(K::no_final),
       true,
       {"stream: live streaming engaged", "stream: no final in time",
        "stream: no text from stream \u2014 falling back to upload"}},
      {"a final of white space only",
       script(K::normal, " \t "),
       true,
       {"stream: live streaming engaged",
        "stream: no text from stream \u2014 falling back to upload"}},
      {"the worker never says ready",
       script(K::never_ready),
       true,
       {"stream: not available \u2014 using upload path"}},
      {"the realtime service is unreachable",
       script(K::normal),
       false,
       {"stream: Connection refused*", "stream: not available \u2014 using upload path"}},
  };
  http_->answer_json(completed("uploaded text"));
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lines_before = log_lines().size();
    const std::size_t uploads_before = http_->requests().size();
    if (c.service_up)
      live_.worker->push(c.script);
    else
      api_->cfg.set("supabase_url", "http://127.0.0.1:" + std::to_string(test::free_port()));
    api_->_start_rec("en");
    record(40);
    api_->_stop_and_type("en");
    EXPECT_EQ(typed(), "uploaded text");
    EXPECT_GT(http_->requests().size(), uploads_before);
    wait_threads();
    EXPECT_TRUE(test::in_order(log_lines(), c.log, lines_before));
  }
}

}  // namespace
}  // namespace tovalen
