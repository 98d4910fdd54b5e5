/*
 * Tells hold-to-talk, a lone tap and a double tap apart from successive polls of one shortcut.
 * Recording starts at the first press, before the kind of gesture is known; the later states only
 * decide when it stops. The machine stores nothing, so the caller must pass the returned state and
 * both times into the next poll.
 */
#include "dictation/gesture.h"

namespace tovalen {

GestureStep dictation_fsm(GestureState state, bool is_down, bool prev_down, double now,
                          double press_t, double tap_release_t) {
  using S = GestureState;
  using A = GestureAction;
  GestureStep r{state, A::none, press_t, tap_release_t};
  switch (state) {
    case S::idle:
      // Only a fresh press starts; a key that was already down at the previous poll does not.
      if (is_down && !prev_down) {
        r.state = S::armed;
        r.action = A::start;
        r.press_t = now;
      }
      break;
    case S::armed:
      if (is_down) {
        // Pressed at 10.0 and still down at 10.4, this is a hold, and the release will stop it. A
        // release seen at 10.2 leads to wait2 instead.
        if (now - press_t >= HOLD_THRESH) r.state = S::hold;
      } else {
        r.state = S::wait2;
        r.tap_release_t = now;
      }
      break;
    case S::hold:
      if (!is_down) {
        r.state = S::idle;
        r.action = A::stop;
      }
      break;
    case S::wait2:
      // The key test comes first: a second press counts however late this poll is.
      if (is_down) {
        r.state = S::locked_press;
      } else if (now - tap_release_t > DBL_WINDOW) {
        // Released at 10.2, a poll at 10.6 still waits and one at 10.7 stops, so a lone tap keeps
        // recording until the window has passed.
        r.state = S::idle;
        r.action = A::stop;
      }
      break;
    case S::locked_press:
      if (!is_down) {
        r.state = S::locked_listen;
        // Locking comes with the release of the second press, however long that press lasted.
        r.action = A::locked;
      }
      break;
    case S::locked_listen:
      // The third press only prepares the stop; its release carries it out.
      if (is_down) r.state = S::locked_stop;
      break;
    case S::locked_stop:
      if (!is_down) {
        r.state = S::idle;
        r.action = A::stop;
      }
      break;
  }
  return r;
}

const char* state_name(GestureState s) {
  switch (s) {
    case GestureState::idle:
      return "idle";
    case GestureState::armed:
      return "armed";
    case GestureState::hold:
      return "hold";
    case GestureState::wait2:
      return "wait2";
    case GestureState::locked_press:
      return "locked_press";
    case GestureState::locked_listen:
      return "locked_listen";
    case GestureState::locked_stop:
      return "locked_stop";
  }
  return "?";
}

const char* action_name(GestureAction a) {
  switch (a) {
    case GestureAction::none:
      return "none";
    case GestureAction::start:
      return "start";
    case GestureAction::locked:
      return "locked";
    case GestureAction::stop:
      return "stop";
  }
  return "?";
}

}  // namespace tovalen
