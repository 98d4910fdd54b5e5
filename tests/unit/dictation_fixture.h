#pragma once
// An Api over recording fakes (keyboard, clipboard, microphone, HTTP, main window) in a private
// folder, signed in with all three shortcuts committed, on a clock in virtual time that the
// waits below move on. The page pushes are read back from the window's scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/api.h"
#include "tests/fakes/fake_audio.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/fake_journal.h"
#include "tests/fakes/fake_keyboard.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_webview.h"
#include "tests/support/temp_dir.h"

namespace tovalen {

// Status lines as the page receives them.
inline const std::string REC_STATUS =
    "\u25cf \u05e8\u05e2\u05e7\u05d0\u05b8\u05e8\u05d3\u05d9\u05e8\u05d8\u2026";
inline const std::string UPLOAD_STATUS =
    "\u2601\ufe0f \u05d8\u05e8\u05d0\u05b7\u05e0\u05e1\u05e7\u05e8\u05d9\u05d1\u05d9\u05e8\u05d8 "
    "\u05d0\u05d5\u05d9\u05e4\u05bf\u05df \u05e1\u05e2\u05e8\u05d5\u05d5\u05e2\u05e8\u2026";
inline const std::string TOO_SHORT_STATUS = "(\u05e6\u05d5 \u05e7\u05d5\u05e8\u05e5)";
inline const std::string NO_SPEECH_STATUS = "(\u05e7\u05d9\u05d9\u05df \u05e8\u05e2\u05d3\u05e2)";
inline const std::string TYPED_STATUS =
    "\u05d2\u05e2\u05d8\u05d9\u05e4\u05bc\u05d8 \u2713 \u2014 \u05d4\u05d0\u05dc\u05d8 "
    "\u05d0\u05b7 "
    "\u05e9\u05d0\u05b8\u05e8\u05d8\u05e7\u05d0\u05b7\u05d8 "
    "\u05e0\u05d0\u05db\u05d0\u05de\u05d0\u05dc";
inline const std::string LOCKED_STATUS =
    "\u25cf \u05d4\u05e2\u05e0\u05d8-\u05e4\u05bf\u05e8\u05f2\u05b7 \u2014 "
    "\u05d8\u05d0\u05b7\u05e4\u05bc \u05e6\u05d5 \u05e2\u05e0\u05d3\u05d9\u05e7\u05df";
inline const std::string WARN = "\u26a0\ufe0f ";

inline std::string completed(const std::string& text) {
  return json_text(Json{{"status", "COMPLETED"}, {"text", text}});
}

class DictationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_dir("dict");
    Platform p;
    p.secret_box = [box = box_] { return box; };
    p.keyboard = [kb = kb_] { return kb; };
    p.clipboard = [clip = clip_] { return clip; };
    p.audio_input = [mic = mic_] { return mic; };
    p.http_client = [http = http_] { return http; };
    p.clock = [clock = clock_] { return clock; };
    if (realtime_) p.websocket_client = [ws = realtime_] { return ws; };
    api_ = std::make_unique<Api>(std::move(p), AppPaths{dir_, dir_});
    api_->window = window_;
    api_->cfg.set("account", Json{{"email", "a@b.c"}, {"name", "A"}, {"token", "tok"}});
    api_->cfg.set("hotkey_yi", "ctrl+alt+y");
    api_->cfg.set("hotkey_he", "ctrl+alt+h");
    api_->cfg.set("hotkey_en", "ctrl+alt+e");
  }

  void TearDown() override {
    api_->rec.on = false;
    wait_threads();
    api_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Waits until the dictation threads (pump, interim, clipboard restore) have ended, running
  // their pauses in virtual time.
  void wait_threads() {
    // Dictation threads first: once none runs, none is left to start a restore.
    const auto ended = [&] {
      return api_->_dictation_threads.running() == 0 && api_->typist.restores_running() == 0;
    };
    clock_->run_until(ended);
    ASSERT_TRUE(ended()) << "dictation threads did not end";
  }

  // Waits until `done` holds (a thread under test gets there by itself, its pauses run in
  // virtual time); fails after a long cap.
  template <class F>
  void wait_until(F done, const char* what) {
    ASSERT_TRUE(clock_->run_until(done)) << what;
  }

  // (function, text) of every appStatus / appLast push, in order.
  std::vector<std::pair<std::string, std::string>> pushes() const { return window_->pushes(); }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (auto& [fn, text] : pushes())
      if (fn == "appStatus") out.push_back(text);
    return out;
  }

  void set_typed(const std::string& typed) {
    std::lock_guard<std::mutex> lock(api_->typist._type_lock);
    api_->typist._typed = typed;
    api_->typist._typed_for = api_->rec.dictation.load();  // typed by the current dictation
  }
  std::string typed() {
    std::lock_guard<std::mutex> lock(api_->typist._type_lock);
    return api_->typist._typed;
  }
  // What a dictation start does to the typed-text state.
  void new_dictation_state() {
    std::lock_guard<std::mutex> lock(api_->typist._type_lock);
    api_->typist._typed.clear();
    api_->typist._clip_saved.reset();
  }

  std::filesystem::path dir_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<FakeSecretBox> box_ = std::make_shared<FakeSecretBox>();
  std::shared_ptr<FakeKeyboard> kb_ = std::make_shared<FakeKeyboard>(journal_);
  std::shared_ptr<FakeClipboard> clip_ = std::make_shared<FakeClipboard>(journal_);
  std::shared_ptr<FakeAudioInput> mic_ = std::make_shared<FakeAudioInput>(journal_);
  std::shared_ptr<FakeHttp> http_ = std::make_shared<FakeHttp>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  // The live road's service, when a test sets one before SetUp; without it the road is closed.
  std::shared_ptr<WebSocketClient> realtime_;
  std::shared_ptr<FakeWebView> window_ = std::make_shared<FakeWebView>();
  std::unique_ptr<Api> api_;
};

}  // namespace tovalen
