// Live dictations on a real desktop with the program's dictation side in this process, for what
// only it can see: the page pushes of each road (the real program's page keeps them to itself)
// and every request body that reached the transcription service. xdotool presses the shortcut,
// the virtual microphone hears espeak-ng speech, the audio streams to the realtime service and
// its worker while it plays, and the text lands in a real GTK field of another program. The
// same roads with the real program: live_program_e2e_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_log.h"
#include "backend/recognizer.h"
#include "speech/stt_stream.h"
#include "tests/desktop/support/dictation_rig.h"
#include "tests/desktop/support/field_history.h"
#include "tests/desktop/support/text_field.h"
#include "tests/unit/dictation_fixture.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;
using testing::DictationRig;
using testing::eventually;
using testing::FieldHistory;
using testing::play_into_microphone;
using testing::release_keys;
using testing::TempDir;
using testing::TextField;
using testing::xdo;

// The page's status lines (REC_STATUS, UPLOAD_STATUS, TYPED_STATUS) are the
// dictation tests' own; this one is the live road's.
const std::string FINISHING_STATUS = "\u2601\ufe0f \u2026";

const std::string PHRASE = "hello world this is a test";

// The phrase and every beginning of it: what the incremental decoder hears on the way.
std::vector<std::string> grammar() {
  std::vector<std::string> g;
  for (std::size_t at = PHRASE.find(' '); at != std::string::npos; at = PHRASE.find(' ', at + 1))
    g.push_back(PHRASE.substr(0, at));
  g.push_back(PHRASE);
  return g;
}

class LiveDictationE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend::backend_log_mute(true);
    mic = new testing::LiveMicrophone;
    speech_dir = new TempDir;
    speech = testing::speech_wav(*speech_dir, "phrase", PHRASE);
    auto recognizer = std::make_shared<backend::Recognizer>(grammar());
    // An upload would be a fault here: the service refuses every one.
    service = std::make_shared<backend::TranscribeService>(recognizer);
    service->set_default(backend::Behaviour::failed("no upload on the live road"));
    // Without this the service keeps no body, and every count of uploads below would read 0.
    service->record_bodies();
    rig = new DictationRig(service, std::make_shared<FakeWebView>(), recognizer);
    rig->api->_ensure_listening();
  }
  static void TearDownTestSuite() {
    delete rig;
    service.reset();
    delete speech_dir;
    delete mic;
  }
  void SetUp() override {
    ASSERT_TRUE(mic->ready()) << "the virtual microphone is not playing";
    ASSERT_TRUE(rig->worker && rig->worker->joined()) << "the worker is not on the service";
    ASSERT_TRUE(rig->wait_quiet());
  }
  void TearDown() override {
    release_keys();
    for (int i = 0; i < 3 && rig->api->rec.on.load(); ++i) {
      tap();
      eventually([] { return !rig->api->rec.on.load(); }, 3s);
    }
    EXPECT_TRUE(rig->wait_quiet());
  }
  static void tap() {
    xdo({"keydown", "ctrl", "alt", "e", "sleep", "0.1", "keyup", "e", "alt", "ctrl"});
  }

  // The worker's record of the latest stream.
  static std::optional<backend::StreamRecord> last_stream() {
    std::optional<backend::StreamRecord> r;
    for (auto& [conn, text] : rig->realtime->received()) {
      Json f = Json::parse(text, nullptr, false);
      if (f.is_object() && f["payload"].is_object() && f["payload"]["event"] == "open")
        r = rig->worker->stream(f["payload"]["payload"].value("sid", ""));
    }
    return r;
  }

  static testing::LiveMicrophone* mic;
  static TempDir* speech_dir;
  static std::string speech;
  static std::shared_ptr<backend::TranscribeService> service;
  static DictationRig* rig;
};
testing::LiveMicrophone* LiveDictationE2E::mic = nullptr;
TempDir* LiveDictationE2E::speech_dir = nullptr;
std::string LiveDictationE2E::speech;
std::shared_ptr<backend::TranscribeService> LiveDictationE2E::service;
DictationRig* LiveDictationE2E::rig = nullptr;

using Pushes = std::vector<std::pair<std::string, std::string>>;

TEST_F(LiveDictationE2E, HoldToTalkTypesOnlyTheFinalTextAfterTheRelease) {
  TextField field;
  ASSERT_TRUE(field.ready());
  const std::size_t pmark = rig->push_mark(), tmark = rig->title_mark();
  ASSERT_EQ(xdo({"keydown", "ctrl", "alt", "e"}), 0);
  ASSERT_TRUE(rig->wait_status(pmark, REC_STATUS));
  ASSERT_TRUE(eventually(
      [] {
        std::lock_guard<std::mutex> lock(rig->api->rec.mu);
        return rig->api->rec.stt != nullptr;
      },
      10s))
      << "never live";
  FieldHistory history(field);
  ASSERT_TRUE(play_into_microphone(speech));
  // Partial texts came back while the shortcut was held, and none was typed.
  ASSERT_TRUE(eventually([] {
    auto r = last_stream();
    return r && !r->partials.empty();
  }));
  EXPECT_EQ(field.text(), "");
  ASSERT_EQ(xdo({"keyup", "e", "alt", "ctrl"}), 0);

  EXPECT_TRUE(eventually([&] { return field.text() == PHRASE; }, 30s)) << field.text();
  ASSERT_TRUE(rig->wait_ended(tmark));
  history.stop();
  // Typed once: the field went from empty straight to the phrase.
  EXPECT_EQ(history.texts(), (std::vector<std::string>{"", PHRASE}));
  EXPECT_EQ(rig->pushes(pmark), (Pushes{{"appStatus", REC_STATUS},
                                        {"appStatus", FINISHING_STATUS},
                                        {"appLast", PHRASE},
                                        {"appStatus", TYPED_STATUS}}));
  EXPECT_TRUE(service->bodies().empty()) << "an upload reached the transcription service";
}

TEST_F(LiveDictationE2E, AWorkerThatSendsNoFinalLeavesItToTheUploadRoad) {
  TextField field;
  ASSERT_TRUE(field.ready());
  backend::WorkerScript no_final;
  no_final.kind = backend::WorkerScript::Kind::no_final;
  rig->worker->push(no_final);
  service->push(backend::Behaviour::recognize());
  const std::size_t uploads = service->bodies().size();
  const std::size_t pmark = rig->push_mark(), tmark = rig->title_mark();
  ASSERT_EQ(xdo({"keydown", "ctrl", "alt", "e"}), 0);
  ASSERT_TRUE(rig->wait_status(pmark, REC_STATUS));
  ASSERT_TRUE(play_into_microphone(speech));
  ASSERT_EQ(xdo({"keyup", "e", "alt", "ctrl"}), 0);
  EXPECT_TRUE(eventually([&] { return field.text() == PHRASE; }, 30s)) << field.text();
  ASSERT_TRUE(rig->wait_ended(tmark));
  EXPECT_EQ(service->bodies().size(), uploads + 1) << "one upload at the stop";
  EXPECT_EQ(rig->pushes(pmark), (Pushes{{"appStatus", REC_STATUS},
                                        {"appStatus", FINISHING_STATUS},
                                        {"appStatus", UPLOAD_STATUS},
                                        {"appLast", PHRASE},
                                        {"appStatus", TYPED_STATUS}}));
}

}  // namespace
}  // namespace tovalen
