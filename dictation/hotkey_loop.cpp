// The listener: starts once, then polls the shortcuts for the rest of the run and carries out the
// gesture machine's actions on its own thread.
#include "dictation/hotkey_loop.h"

#include <exception>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/threads.h"
#include "config/languages.h"
#include "config/settings.h"
#include "dictation/dictation.h"
#include "dictation/failure_text.h"
#include "dictation/shortcuts.h"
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

HotkeyListener::HotkeyListener(Shortcuts& shortcuts, Dictation& dictation, Settings& cfg,
                               const std::atomic<bool>& capturing,
                               std::function<Keyboard&()> keyboard, Clock& clock,
                               std::function<void()> load_facilities,
                               std::function<void()> start_bar)
    : shortcuts_(shortcuts),
      dictation_(dictation),
      cfg_(cfg),
      capturing_(capturing),
      keyboard_(std::move(keyboard)),
      clock_(clock),
      load_facilities_(std::move(load_facilities)),
      start_bar_(std::move(start_bar)) {}

HotkeyListener::~HotkeyListener() {
  thread_.stop();
  thread_.join();
}

void HotkeyListener::_ensure_listening() {
  if (_listening.load()) return;
  if (!cfg_.has_account_token()) {
    log("listener: not started (no active account)");
    return;
  }
  bool any = false;
  for (const char* lang : LANGUAGES) any = any || !cfg_.text(hotkey_key(lang)).empty();
  if (!any) {
    log("listener: not started (no committed shortcut yet)");
    return;
  }
  if (_listening.exchange(true)) return;
  log("listener: starting hotkey loop thread");
  try {
    start_bar_();
  } catch (...) {
  }
  thread_.start("listener", [this] { _loop(); });
}

void HotkeyListener::_loop() {
  log("loop: loading keyboard, clipboard and audio facilities");
  load_facilities_();
  log("loop: imports done; now listening for hotkeys");
  HotkeyPoller poller(shortcuts_, dictation_, cfg_, capturing_, keyboard_);
  while (!thread_.stopping()) {
    const double period = poller.step(clock_.now_s());
    try {
      if (poller.waits_for_keys())
        keyboard_().wait_for_key_event(period, IDLE_WAIT_LONGEST);
      else
        keyboard_().wait(period);
    } catch (...) {
      clock_.sleep_s(period);
    }
  }
}

HotkeyPoller::HotkeyPoller(Shortcuts& shortcuts, Dictation& dictation, Settings& cfg,
                           const std::atomic<bool>& capturing, std::function<Keyboard&()> keyboard)
    : shortcuts_(shortcuts),
      dictation_(dictation),
      cfg_(cfg),
      capturing_(capturing),
      keyboard_(std::move(keyboard)) {}

double HotkeyPoller::step(double now) {
  // The bound holds in a pause too: a recording must not grow without end while signed out.
  const bool too_long = state_ != GestureState::idle && now - press_t_ >= MAX_RECORDING_SECONDS;
  if (capturing_.load() || !cfg_.has_account_token()) {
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
        keyboard_().stop_watching();
      } catch (...) {
      }
    }
    prev_down_ = false;
    return PAUSE_PERIOD;
  }
  paused_ = false;

  bool is_down;
  if (state_ == GestureState::idle) {
    const std::optional<std::string> cur = shortcuts_.any_hotkey();
    is_down = cur.has_value();
    if (is_down && !prev_down_) {
      lang_ = *cur;
      log("hotkey detected: " + lang_ + " (" + cfg_.text(hotkey_key(lang_)) + ")");
    }
  } else {
    is_down = shortcuts_.down(cfg_.text(hotkey_key(lang_)));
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
        dictation_._start_rec(lang_);
        return;
      case GestureAction::locked:
        dictation_._push_status(STATUS_LOCKED);
        return;
      case GestureAction::stop:
        log("recording stop -> transcribe");
        dictation_._stop_in_background(lang_, type_text);
        return;
    }
  } catch (const std::exception& e) {
    log(std::string("action '") + action_name(action) + "' error: " + e.what());
    // Holding the key with the window hidden must show something.
    const bool no_microphone = action == GestureAction::start && names_missing_microphone(e.what());
    state_ = GestureState::idle;
    dictation_._action_failed(WARN_PREFIX + user_failure_text(e.what()),
                              no_microphone ? lang_ : std::string());
  } catch (...) {
    log(std::string("action '") + action_name(action) + "' error: unknown failure");
    state_ = GestureState::idle;
    dictation_._action_failed(WARN_PREFIX + std::string("unknown failure"));
  }
}

}  // namespace tovalen
