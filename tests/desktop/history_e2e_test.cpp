// A dictation that the transcription service cannot take is kept, and lands later: the real
// keyboard, microphone and clipboard on the private desktop, the local service over HTTP. The
// service refuses the connection, answers 500, or does not answer in time; the warning is shown
// and nothing is typed; the WAV kept is the one sent; when the service answers again the
// background retry finds the text, which goes to the history, the page and a notification
// whose click copies it, never into the focused field, and the audio goes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "backend/backend_log.h"
#include "backend/recognizer.h"
#include "base/base64.h"
#include "history/history_store.h"
#include "tests/desktop/support/dictation_rig.h"
#include "tests/desktop/support/text_field.h"
#include "tests/support/free_port.h"
#include "tests/support/history_note.h"

namespace tovalen {
namespace {

using backend::Behaviour;
using namespace std::chrono_literals;
using testing::DictationRig;
using testing::eventually;
using testing::play_into_microphone;
using testing::read_file;
using testing::REC_STATUS;
using testing::release_keys;
using testing::TempDir;
using testing::TextField;
using testing::xdo;

const std::string PHRASE = "please type this sentence";
const std::string WARN = "\u26a0\ufe0f ";
using test::HISTORY_READY_NOTE;

class HistoryE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend::backend_log_mute(true);
    live = new testing::LiveMicrophone;
    speech_dir = new TempDir;
    speech = testing::speech_wav(*speech_dir, "phrase", PHRASE);
    service = std::make_shared<backend::TranscribeService>(
        std::make_shared<backend::Recognizer>(std::vector<std::string>{PHRASE}));
    service->record_bodies();
    rig = new DictationRig(service);
    site = rig->api->site;
    rig->api->_ensure_listening();
  }
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
    service.reset();
    delete speech_dir;
    delete live;
  }
  void SetUp() override {
    ASSERT_TRUE(live->ready()) << "the virtual microphone is not playing";
    ASSERT_TRUE(rig->api->_listening.load());
    ASSERT_TRUE(rig->wait_quiet());
  }
  void TearDown() override {
    release_keys();
    set_site(site);
    EXPECT_TRUE(rig->wait_quiet());
  }

  // The site and the time-out are read by the retry thread after it has taken the lock of the
  // retry policy: written before that lock is next released, its next look sees them.
  static void set_site(const std::string& s, long timeout_ms = 60000) {
    History& history = rig->api->history;
    rig->api->site = s;
    rig->api->timeouts.transcribe_wait = std::chrono::milliseconds(timeout_ms);
    history.set_retry_policy(history.retry_policy());
  }

  static testing::LiveMicrophone* live;
  static TempDir* speech_dir;
  static std::string speech;
  static std::shared_ptr<backend::TranscribeService> service;
  static DictationRig* rig;
  static std::string site;
};
testing::LiveMicrophone* HistoryE2E::live = nullptr;
TempDir* HistoryE2E::speech_dir = nullptr;
std::string HistoryE2E::speech;
std::shared_ptr<backend::TranscribeService> HistoryE2E::service;
DictationRig* HistoryE2E::rig = nullptr;
std::string HistoryE2E::site;

// The WAV inside a transcription request body.
std::string wav_of(const std::string& body) {
  const Json j = Json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("audio") || !j["audio"].is_string()) return "";
  return base64_decode(j["audio"].get<std::string>()).value_or("");
}

TEST_F(HistoryE2E, AnOutageKeepsTheDictationAndTheRetryBringsItsTextWithoutTyping) {
  struct Outage {
    const char* what;
    std::function<void()> begin;  // the service goes down
    std::function<bool(const std::string& error)> error_ok;
    std::string shown;  // the status the user reads; empty: the record's own text
  } outages[] = {
      {"connection refused",
       [] { set_site("http://127.0.0.1:" + std::to_string(test::free_port())); },
       [](const std::string& e) {
         return e.find("Connection refused") != std::string::npos ||
                e.find("onnect") != std::string::npos;
       },
       // "קיין פֿאַרבינדונג מיטן סערווער"
       "\u05e7\u05d9\u05d9\u05df "
       "\u05e4\u05bf\u05d0\u05b7\u05e8\u05d1\u05d9\u05e0\u05d3\u05d5\u05e0\u05d2 "
       "\u05de\u05d9\u05d8\u05df \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8"},
      {"server error", [] { service->push(Behaviour::server_error()); },
       [](const std::string& e) { return e == "HTTP Error 500: Internal Server Error"; }, ""},
      {"time-out",
       [] {
         set_site(site, 1000);
         for (int i = 0; i < 3; ++i) service->push(Behaviour::stall(3s, "too late"));
       },
       [](const std::string& e) { return e.find("timed out") != std::string::npos; },
       // "דער סערווער האָט ניט געענטפֿערט אין צײַט"
       "\u05d3\u05e2\u05e8 \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8 \u05d4\u05d0\u05b8\u05d8 "
       "\u05e0\u05d9\u05d8 \u05d2\u05e2\u05e2\u05e0\u05d8\u05e4\u05bf\u05e2\u05e8\u05d8 "
       "\u05d0\u05d9\u05df \u05e6\u05f2\u05b7\u05d8"},
  };
  Api& api = *rig->api;
  for (const Outage& o : outages) {
    SCOPED_TRACE(o.what);
    api.history_clear();
    // Retries wait long enough for the checks of the outage below, then come quickly.
    api.history.set_retry_policy(RetryPolicy{4, 4, 3600});
    TextField field;
    ASSERT_TRUE(field.ready());
    const std::size_t pmark = rig->push_mark(), notes = rig->tray->notes().size();
    o.begin();

    ASSERT_EQ(xdo({"keydown", "ctrl", "alt", "e"}), 0);
    ASSERT_TRUE(rig->wait_status(pmark, REC_STATUS));
    EXPECT_TRUE(play_into_microphone(speech));
    ASSERT_EQ(xdo({"keyup", "e", "alt", "ctrl"}), 0);

    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& s : rig->statuses(pmark))
            if (s.rfind(WARN, 0) == 0) return true;
          return false;
        },
        60s))
        << "no warning";
    const std::size_t bodies_at_failure = service->bodies().size();
    auto list = api.history.store().list();
    ASSERT_EQ(list.size(), 1u);
    const std::string id = list[0].id;
    EXPECT_EQ(list[0].state, HistoryState::failed);
    EXPECT_TRUE(o.error_ok(list[0].error)) << list[0].error;
    // The record keeps the technical text for the retry rule; the user reads it in words.
    EXPECT_EQ(rig->statuses(pmark).back(), WARN + (o.shown.empty() ? list[0].error : o.shown));
    const std::string kept = read_file(api.history.store().wav_path(id).string()).value_or("");
    EXPECT_GT(kept.size(), 44u + 32000u);
    if (bodies_at_failure > 0 && o.what != std::string("connection refused")) {
      EXPECT_EQ(wav_of(service->bodies().back()), kept) << "the kept WAV is not what was sent";
    }
    EXPECT_EQ(field.text(), "");

    // The service answers again.
    set_site(site);
    ASSERT_TRUE(eventually(
        [&] {
          auto r = api.history.store().get(id);
          return r && r->state == HistoryState::done;
        },
        60s))
        << "the retry did not transcribe it";
    EXPECT_EQ(api.history.store().get(id)->text, PHRASE);
    ASSERT_FALSE(service->bodies().empty());
    EXPECT_EQ(wav_of(service->bodies().back()), kept) << "the retry sent other audio";
    EXPECT_FALSE(std::filesystem::exists(api.history.store().wav_path(id)));
    const Json page = api.history_list();
    EXPECT_EQ(page["items"][0]["text"], PHRASE);
    EXPECT_TRUE(eventually([&] { return rig->tray->notes().size() == notes + 1; }));
    EXPECT_EQ(rig->tray->notes().back(),
              (std::pair<std::string, std::string>{HISTORY_READY_NOTE, "Tovalen"}));
    // The user clicks the notification: another program reads the text from the clipboard.
    const auto click = rig->tray->click_of(notes);
    ASSERT_TRUE(click) << "the notification cannot be clicked";
    click();
    EXPECT_TRUE(eventually([&] { return testing::clipboard_out() == PHRASE; }));
    bool pushed = false;
    for (std::size_t i = pmark; i < rig->window->scripts().size(); ++i)
      pushed |= rig->window->scripts()[i] == "window.appHistory && window.appHistory()";
    EXPECT_TRUE(pushed) << "the page was not told";
    EXPECT_EQ(field.text(), "") << "a retried text was typed";
  }
}

}  // namespace
}  // namespace tovalen
