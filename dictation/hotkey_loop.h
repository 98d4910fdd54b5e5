#pragma once
// One pass of the hotkey loop, apart from its sleeps, so that tests drive it with their own clock.
#include <string>
#include <vector>

#include "dictation/gesture.h"

namespace tovalen {

class Api;

// Poll period and pause period of the loop, in seconds.
inline constexpr double POLL_PERIOD = 0.02;
inline constexpr double PAUSE_PERIOD = 0.08;
// Longest recording: once a dictation has run this long it is stopped as if the shortcut had
// been released, so that a forgotten hands-free dictation does not grow without end.
inline constexpr double MAX_RECORDING_SECONDS = 300.0;

// Splits a combo on "+", dropping empty parts.
std::vector<std::string> combo_keys(const std::string& combo);

class HotkeyPoller {
 public:
  explicit HotkeyPoller(Api& api) : api_(api) {}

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

  Api& api_;
  GestureState state_ = GestureState::idle;
  std::string lang_;
  bool prev_down_ = false;
  bool paused_ = false;
  double press_t_ = 0.0;
  double tap_release_t_ = 0.0;
};

}  // namespace tovalen
