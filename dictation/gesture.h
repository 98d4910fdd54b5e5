#pragma once
// The gesture machine: one poll of a shortcut's key state advances it by one step and names the
// action the hotkey loop carries out. Pure: the caller supplies the time.
#include <string>

namespace tovalen {

// A press held at least this long is hold-to-talk.
inline constexpr double HOLD_THRESH = 0.35;
// After a short tap, a second press must come before this much time has passed since the release.
inline constexpr double DBL_WINDOW = 0.45;

enum class GestureState { idle, armed, hold, wait2, locked_press, locked_listen, locked_stop };
enum class GestureAction { none, start, locked, stop };

struct GestureStep {
  GestureState state = GestureState::idle;
  GestureAction action = GestureAction::none;
  double press_t = 0.0;
  double tap_release_t = 0.0;
  bool operator==(const GestureStep&) const = default;
};

GestureStep dictation_fsm(GestureState state, bool is_down, bool prev_down, double now,
                          double press_t, double tap_release_t);

// "idle", "armed", ...; "none", "start", "locked", "stop".
const char* state_name(GestureState s);
const char* action_name(GestureAction a);

}  // namespace tovalen
