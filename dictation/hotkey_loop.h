#pragma once
// The hotkey loop: the listener thread, started once, and one pass of its poll apart from its
// sleeps, so that tests drive it with their own clock.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/threads.h"
#include "dictation/gesture.h"

namespace tovalen {

class Clock;
class Dictation;
class Keyboard;
class Settings;
class Shortcuts;

// Poll period and pause period of the loop, in seconds.
inline constexpr double POLL_PERIOD = 0.02;
inline constexpr double PAUSE_PERIOD = 0.08;
// Longest recording: once a dictation has run this long it is stopped as if the shortcut had
// been released, so that a forgotten hands-free dictation does not grow without end.
inline constexpr double MAX_RECORDING_SECONDS = 300.0;

// Splits a combo on "+", dropping empty parts.
std::vector<std::string> combo_keys(const std::string& combo);

// One pass after another of the shortcuts' poll, the gesture machine and its actions on the
// dictation. Built from the shortcuts, the dictation, the settings (the account and the
// shortcuts' combos), the flag of a shortcut capture and the keyboard (told of each pause).
class HotkeyPoller {
 public:
  HotkeyPoller(Shortcuts& shortcuts, Dictation& dictation, Settings& cfg,
               const std::atomic<bool>& capturing, std::function<Keyboard&()> keyboard);

  // One pass at monotonic time `now`: pause rule, key test, gesture step, action. Answers how
  // long to sleep before the next pass.
  double step(double now);

  // Whether the next pass can differ from this one only after a key event: idle and listening.
  // Any gesture under way has its own clock (hold, double tap, the recording limit).
  bool waits_for_keys() const { return state_ == GestureState::idle && !paused_; }

  GestureState state() const { return state_; }
  const std::string& lang() const { return lang_; }

 private:
  void dispatch(GestureAction action, bool type_text = true);

  Shortcuts& shortcuts_;
  Dictation& dictation_;
  Settings& cfg_;
  const std::atomic<bool>& capturing_;
  std::function<Keyboard&()> keyboard_;
  GestureState state_ = GestureState::idle;
  std::string lang_;
  bool prev_down_ = false;
  bool paused_ = false;
  double press_t_ = 0.0;
  double tap_release_t_ = 0.0;
};

// The listener: once someone is signed in with a committed shortcut, a thread that polls the
// shortcuts for the rest of the run. Built from what its poller needs, the clock, the loading
// of the facilities the loop uses (before its first poll) and the bar's start. Its end stops
// the thread and joins it.
class HotkeyListener {
 public:
  HotkeyListener(Shortcuts& shortcuts, Dictation& dictation, Settings& cfg,
                 const std::atomic<bool>& capturing, std::function<Keyboard&()> keyboard,
                 Clock& clock, std::function<void()> load_facilities,
                 std::function<void()> start_bar);
  ~HotkeyListener();
  HotkeyListener(const HotkeyListener&) = delete;
  HotkeyListener& operator=(const HotkeyListener&) = delete;

  // Starts the listener if someone is signed in and a shortcut is committed, at most once;
  // returns at once.
  void _ensure_listening();
  // The listener thread's body: until this object ends.
  void _loop();

  // The listener has been started (it is never stopped before the end).
  std::atomic<bool> _listening{false};

 private:
  Shortcuts& shortcuts_;
  Dictation& dictation_;
  Settings& cfg_;
  const std::atomic<bool>& capturing_;
  std::function<Keyboard&()> keyboard_;
  Clock& clock_;
  std::function<void()> load_facilities_;
  std::function<void()> start_bar_;
  // The listener uses everything above: declared last, so it is stopped and joined first.
  ThreadGroup thread_;
};

}  // namespace tovalen
