#pragma once
// The dictation run built from recording fakes (keyboard, clipboard, microphone, HTTP, main
// window, a history kept in memory) in a private folder, signed in with all three shortcuts
// committed, on a clock in virtual time that the waits below move on. The page pushes are read
// back from the window's scripts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/page.h"
#include "config/call_timeouts.h"
#include "config/deployment.h"
#include "config/settings.h"
#include "dictation/dictation.h"
#include "dictation/dictation_history.h"
#include "dictation/hotkey_loop.h"
#include "dictation/recorder.h"
#include "dictation/shortcuts.h"
#include "dictation/typist.h"
#include "overlay/indicator.h"
#include "overlay/rec_overlay.h"
#include "speech/transcriber.h"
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

// The facilities' fakes and what a test reads back from them, whatever holds the dictation.
class DictationFakes : public ::testing::Test {
 protected:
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
};

// A history in memory: each record's state as the dictation left it.
class MemoryHistory final : public DictationHistory {
 public:
  struct Record {
    std::string lang, state, text;  // state: "pending", "landed", "failed"
    std::size_t samples = 0;
  };
  void rec_started() override {}
  std::string begin(const std::string& lang, const std::string&, std::size_t samples) override {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string id = "r" + std::to_string(++made_);
    records_[id] = Record{lang, "pending", "", samples};
    return id;
  }
  void landed(const std::string& id, const std::string& text) override { set(id, "landed", text); }
  void failed(const std::string& id, const std::string& error) override {
    set(id, "failed", error);
  }
  void forget(const std::string& id) override {
    std::lock_guard<std::mutex> lock(mu_);
    records_.erase(id);
  }
  std::map<std::string, Record> records() const {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }

 private:
  void set(const std::string& id, const std::string& state, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = records_.find(id);
    if (it == records_.end()) return;
    it->second.state = state;
    it->second.text = text;
  }
  mutable std::mutex mu_;
  std::map<std::string, Record> records_;
  int made_ = 0;
};

class DictationTest : public DictationFakes {
 protected:
  void SetUp() override {
    dir_ = test::fresh_dir("dict");
    cfg_ = std::make_unique<Settings>(load_cfg(dir_ / "settings.json", *box_),
                                      dir_ / "settings.json", box_);
    cfg_->set("account", Json{{"email", "a@b.c"}, {"name", "A"}, {"token", "tok"}});
    cfg_->set("hotkey_yi", "ctrl+alt+y");
    cfg_->set("hotkey_he", "ctrl+alt+h");
    cfg_->set("hotkey_en", "ctrl+alt+e");
    transcriber_ = std::make_unique<Transcriber>(
        [http = http_]() -> HttpClient& { return *http; }, site_, timeouts_,
        [this] { return text_member(cfg_->account(), "email"); }, *clock_);
    dictation_ = std::make_unique<Dictation>(
        recorder_, typist_, *transcriber_, history_, indicator_, page_, *clock_, *cfg_, capturing_,
        DictationLinks{
            [kb = kb_]() -> Keyboard& { return *kb; },
            [this]() -> std::shared_ptr<WebSocketClient> {
              if (!realtime_) throw std::runtime_error("no WebSocket facility");
              return realtime_;
            },
            [this] { return supabase_url_value(nullptr, cfg_->text("supabase_url"), false); },
            [this] {
              try {
                if (auto w = window_slot_) w->show();
              } catch (...) {
              }
            }});
    shortcuts_ = std::make_unique<Shortcuts>([kb = kb_]() -> Keyboard& { return *kb; }, *cfg_,
                                             capturing_, [] {});
  }

  void TearDown() override {
    rec().on = false;
    if (dictation_) wait_threads();
    shortcuts_.reset();
    dictation_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Waits until the dictation threads (pump, interim, landing, clipboard restore) have ended,
  // running their pauses in virtual time.
  void wait_threads() {
    // Dictation threads first: once none runs, none is left to start a restore.
    const auto ended = [&] {
      return dictation_->threads_running() == 0 && typist_.restores_running() == 0;
    };
    clock_->run_until(ended);
    ASSERT_TRUE(ended()) << "dictation threads did not end";
  }

  Recording& rec() { return recorder_.rec; }
  // The hotkey loop's pass over this dictation and its shortcuts.
  HotkeyPoller make_poller() {
    return HotkeyPoller(*shortcuts_, *dictation_, *cfg_, capturing_,
                        [kb = kb_]() -> Keyboard& { return *kb; });
  }
  std::string typed() {
    std::lock_guard<std::mutex> lock(typist_._type_lock);
    return typist_._typed;
  }

  std::unique_ptr<Settings> cfg_;
  std::atomic<bool> capturing_{false};
  Recorder recorder_{[mic = mic_]() -> AudioInput& { return *mic; }, *clock_};
  Typist typist_{[kb = kb_]() -> Keyboard& { return *kb; },
                 [clip = clip_]() -> Clipboard& { return *clip; }, *clock_};
  std::string site_ = site_value(nullptr, false);
  CallTimeouts timeouts_;
  std::unique_ptr<Transcriber> transcriber_;
  MemoryHistory history_;
  RecOverlay overlay_;
  // The tray icon and the notifier's slots, empty unless a test fills them.
  std::shared_ptr<TrayIcon> tray_, notifier_;
  Indicator indicator_{overlay_, tray_, notifier_};
  std::shared_ptr<WebView> window_slot_ = window_;
  Page page_{window_slot_};
  std::unique_ptr<Dictation> dictation_;
  std::unique_ptr<Shortcuts> shortcuts_;
};

}  // namespace tovalen
