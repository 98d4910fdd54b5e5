#pragma once
// An Api over the dictation's recording fakes (keyboard, clipboard, microphone, HTTP, main
// window) in a private folder, signed in with all three shortcuts committed, on a clock in
// virtual time: for tests of the whole program's dictation (its history, the page's operations,
// the real services).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/api.h"
#include "tests/unit/dictation_fixture.h"

namespace tovalen {

class ApiDictationTest : public DictationFakes {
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
      return api_->dictation.threads_running() == 0 && api_->typist.restores_running() == 0;
    };
    clock_->run_until(ended);
    ASSERT_TRUE(ended()) << "dictation threads did not end";
  }

  void set_typed(const std::string& typed) {
    std::lock_guard<std::mutex> lock(api_->typist._type_lock);
    api_->typist._typed = typed;
    api_->typist.typed_for = api_->rec.dictation.load();  // typed by the current dictation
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

  std::unique_ptr<Api> api_;
};

}  // namespace tovalen
