// The listener: starts once, then polls the shortcuts for the rest of the run and carries out the
// gesture machine's actions on its own thread.
#include "dictation/hotkey_loop.h"

#include <exception>

#include "app/api.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/threads.h"
#include "config/languages.h"
#include "dictation/failure_text.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"

namespace tovalen {

namespace {

// "● הענט-פֿרײַ — טאַפּ צו ענדיקן"
constexpr const char* STATUS_LOCKED =
    "\u25cf \u05d4\u05e2\u05e0\u05d8-\u05e4\u05bf\u05e8\u05f2\u05b7 \u2014 "
    "\u05d8\u05d0\u05b7\u05e4\u05bc \u05e6\u05d5 \u05e2\u05e0\u05d3\u05d9\u05e7\u05df";
constexpr const char* WARN_PREFIX = "\u26a0\ufe0f ";  // "⚠️ "
// With no gesture under way a poll can only answer "nothing down" until a key event comes: the
// loop then waits for one (a wait ended this often at the latest, so a stop is seen soon).
constexpr double IDLE_WAIT_LONGEST = 0.25;

std::string hotkey_key(const std::string& lang) {
  return "hotkey_" + lang;
}

}  // namespace

std::vector<std::string> combo_keys(const std::string& combo) {
  std::vector<std::string> keys;
  for (std::string& part : split_combo(combo))
    if (!part.empty()) keys.push_back(std::move(part));
  return keys;
}

void Api::_ensure_listening() {
  if (_listening.load()) return;
  if (!_account_active()) {
    log("listener: not started (no active account)");
    return;
  }
  bool any = false;
  for (const char* lang : LANGUAGES) any = any || !cfg.text(hotkey_key(lang)).empty();
  if (!any) {
    log("listener: not started (no committed shortcut yet)");
    return;
  }
  if (_listening.exchange(true)) return;
  log("listener: starting hotkey loop thread");
  try {
    overlay.start();
  } catch (...) {
  }
  _listener.start("listener", [this] { _loop(); });
}

void Api::_stop_threads() {
  _listener.stop();
  _listener.join();
}

void Api::_loop() {
  log("loop: loading keyboard, clipboard and audio facilities");
  keyboard();
  clipboard();
  audio_input();
  log("loop: imports done; now listening for hotkeys");
  HotkeyPoller poller(*this);
  while (!_listener.stopping()) {
    const double period = poller.step(clock().now_s());
    try {
      if (poller.waits_for_keys())
        keyboard().wait_for_key_event(period, IDLE_WAIT_LONGEST);
      else
        keyboard().wait(period);
    } catch (...) {
      clock().sleep_s(period);
    }
  }
}

double HotkeyPoller::step(double now) {
  // The bound holds in a pause too: a recording must not grow without end while signed out.
  const bool too_long = state_ != GestureState::idle && now - press_t_ >= MAX_RECORDING_SECONDS;
  if (api_.capturing.load() || !api_._account_active()) {
    if (too_long) {
      // The focus may be anywhere now (the shortcut field, another user's session): the text
      // goes to the page only.
      log("recording limit reached (paused): the text goes to the page, nothing is typed");
      dispatch(GestureAction::stop, false);
      state_ = GestureState::idle;
    }
    if (!paused_) {
      paused_ = true;
      try {
        api_.keyboard().stop_watching();
      } catch (...) {
      }
    }
    prev_down_ = false;
    return PAUSE_PERIOD;
  }
  paused_ = false;

  bool is_down;
  if (state_ == GestureState::idle) {
    const std::optional<std::string> cur = api_.any_hotkey();
    is_down = cur.has_value();
    if (is_down && !prev_down_) {
      lang_ = *cur;
      log("hotkey detected: " + lang_ + " (" + api_.cfg.text(hotkey_key(lang_)) + ")");
    }
  } else {
    is_down = api_.down(api_.cfg.text(hotkey_key(lang_)));
  }

  if (too_long) {
    log("recording limit reached");
    // As if released: the keys still held count as the previous state, so they start nothing
    // until they are released and pressed anew.
    state_ = GestureState::idle;
    dispatch(GestureAction::stop);
  } else {
    const GestureStep st =
        dictation_fsm(state_, is_down, prev_down_, now, press_t_, tap_release_t_);
    state_ = st.state;
    press_t_ = st.press_t;
    tap_release_t_ = st.tap_release_t;
    dispatch(st.action);
  }
  prev_down_ = is_down;
  return POLL_PERIOD;
}

void HotkeyPoller::dispatch(GestureAction action, bool type_text) {
  try {
    switch (action) {
      case GestureAction::none:
        return;
      case GestureAction::start:
        log("recording start (lang=" + lang_ + ")");
        api_._start_rec(lang_);
        return;
      case GestureAction::locked:
        api_._push_status(STATUS_LOCKED);
        return;
      case GestureAction::stop:
        log("recording stop -> transcribe");
        api_.dictation._stop_in_background(lang_, type_text);
        return;
    }
  } catch (const std::exception& e) {
    log(std::string("action '") + action_name(action) + "' error: " + e.what());
    api_.rec.on = false;
    api_._push_status(WARN_PREFIX + user_failure_text(e.what()));
    // Holding the key with the window hidden must show something.
    if (action == GestureAction::start && names_missing_microphone(e.what()))
      api_._rec_no_microphone(lang_);
    state_ = GestureState::idle;
    api_.dictation._show_if_deferred();  // a failed start lands nothing
  } catch (...) {
    log(std::string("action '") + action_name(action) + "' error: unknown failure");
    api_.rec.on = false;
    api_._push_status(WARN_PREFIX + std::string("unknown failure"));
    state_ = GestureState::idle;
    api_.dictation._show_if_deferred();  // a failed start lands nothing
  }
}

}  // namespace tovalen
