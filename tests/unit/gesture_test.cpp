/*
 * Checks the key-gesture state machine behind dictation in two ways: single transitions from a
 * table, and whole gestures made of successive polls. A table row calls dictation_fsm once with a
 * complete set of inputs and compares the complete step it returns. A gesture goes through run,
 * which carries state, stored times and the previous key position from one poll to the next and
 * collects the actions. The machine keeps nothing between calls in these tests, so the caller must
 * store what a step returns and pass it back with the next poll.
 */
#include "dictation/gesture.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovalen {
namespace {

using S = GestureState;
using A = GestureAction;

// One call of dictation_fsm with its expected result. The fields up to tap_release_t stand in the
// order of the call's arguments, and want holds the new state, the action and the two times to
// carry on.
struct FsmCase {
  const char* what;
  S state;
  // Both key positions matter when idle: down now but not before starts a dictation, while keys
  // already held do nothing. Other rows pass the same pair to states that look at is_down alone.
  bool is_down, prev_down;
  // All three are seconds on one clock. In "armed: released early" now is 10.1 and press_t 10.0,
  // so the release is stored as 10.1 and the press time stays 10.0.
  double now, press_t, tap_release_t;
  GestureStep want;
};

// Stored times differ from `now` so that a time that must stay unchanged is visibly not `now`.
const FsmCase kCases[] = {
    {"idle: new press starts", S::idle, true, false, 5.0, 1.0, 2.0, {S::armed, A::start, 5.0, 2.0}},
    {"idle: keys held from before",
     S::idle,
     true,
     true,
     5.0,
     1.0,
     2.0,
     {S::idle, A::none, 1.0, 2.0}},
    {"idle: keys up", S::idle, false, false, 5.0, 1.0, 2.0, {S::idle, A::none, 1.0, 2.0}},
    {"idle: released", S::idle, false, true, 5.0, 1.0, 2.0, {S::idle, A::none, 1.0, 2.0}},
    // Times from 0.0 (where the loop starts them) so that the differences are exact.
    {"armed: exactly HOLD_THRESH",
     S::armed,
     true,
     true,
     0.35,
     0.0,
     2.0,
     {S::hold, A::none, 0.0, 2.0}},
    {"armed: just under HOLD_THRESH",
     S::armed,
     true,
     true,
     0.3499,
     0.0,
     2.0,
     {S::armed, A::none, 0.0, 2.0}},
    {"armed: long past threshold",
     S::armed,
     true,
     false,
     30.0,
     10.0,
     2.0,
     {S::hold, A::none, 10.0, 2.0}},
    {"armed: released early",
     S::armed,
     false,
     true,
     10.1,
     10.0,
     2.0,
     {S::wait2, A::none, 10.0, 10.1}},
    {"armed: released late (no hold seen)",
     S::armed,
     false,
     true,
     11.0,
     10.0,
     2.0,
     {S::wait2, A::none, 10.0, 11.0}},
    {"armed: prev_down not consulted",
     S::armed,
     true,
     false,
     10.1,
     10.0,
     2.0,
     {S::armed, A::none, 10.0, 2.0}},
    {"hold: released stops", S::hold, false, true, 12.0, 10.0, 2.0, {S::idle, A::stop, 10.0, 2.0}},
    {"hold: held", S::hold, true, true, 12.0, 10.0, 2.0, {S::hold, A::none, 10.0, 2.0}},
    {"wait2: second press",
     S::wait2,
     true,
     false,
     20.2,
     10.0,
     20.0,
     {S::locked_press, A::none, 10.0, 20.0}},
    {"wait2: key test before window",
     S::wait2,
     true,
     false,
     25.0,
     10.0,
     20.0,
     {S::locked_press, A::none, 10.0, 20.0}},
    {"wait2: exactly DBL_WINDOW stays",
     S::wait2,
     false,
     false,
     0.45,
     10.0,
     0.0,
     {S::wait2, A::none, 10.0, 0.0}},
    {"wait2: just above DBL_WINDOW stops",
     S::wait2,
     false,
     false,
     0.4501,
     10.0,
     0.0,
     {S::idle, A::stop, 10.0, 0.0}},
    {"wait2: inside window",
     S::wait2,
     false,
     false,
     20.1,
     10.0,
     20.0,
     {S::wait2, A::none, 10.0, 20.0}},
    {"locked_press: release locks",
     S::locked_press,
     false,
     true,
     21.0,
     10.0,
     20.0,
     {S::locked_listen, A::locked, 10.0, 20.0}},
    {"locked_press: held",
     S::locked_press,
     true,
     true,
     21.0,
     10.0,
     20.0,
     {S::locked_press, A::none, 10.0, 20.0}},
    {"locked_listen: ending press",
     S::locked_listen,
     true,
     false,
     30.0,
     10.0,
     20.0,
     {S::locked_stop, A::none, 10.0, 20.0}},
    {"locked_listen: keys up",
     S::locked_listen,
     false,
     false,
     300.0,
     10.0,
     20.0,
     {S::locked_listen, A::none, 10.0, 20.0}},
    {"locked_stop: release stops",
     S::locked_stop,
     false,
     true,
     31.0,
     10.0,
     20.0,
     {S::idle, A::stop, 10.0, 20.0}},
    {"locked_stop: held",
     S::locked_stop,
     true,
     true,
     31.0,
     10.0,
     20.0,
     {S::locked_stop, A::none, 10.0, 20.0}},
};

// Rows are independent, since each brings its own state and times. The threshold rows fix which
// side a limit belongs to: 0.35 s after the press already counts as a hold, while 0.45 s after the
// tap's release still waits.
TEST(DictationFsm, TransitionTable) {
  for (const FsmCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const GestureStep got =
        dictation_fsm(c.state, c.is_down, c.prev_down, c.now, c.press_t, c.tap_release_t);
    // Comparing names makes a failure readable, and the std::string on one side makes the check
    // compare characters and not addresses.
    EXPECT_EQ(state_name(got.state), std::string(state_name(c.want.state)));
    EXPECT_EQ(action_name(got.action), std::string(action_name(c.want.action)));
    EXPECT_DOUBLE_EQ(got.press_t, c.want.press_t);
    EXPECT_DOUBLE_EQ(got.tap_release_t, c.want.tap_release_t);
  }
}

// Whole gestures, one poll per entry, fed the way the loop feeds the machine.
struct Poll {
  // Seconds, on the same clock as the machine's stored times; the values must rise within a
  // gesture.
  double now;
  bool down;
};

// Plays the polls from idle and returns the actions in order; the last state goes to end_state,
// which must not be null. With no polls it returns an empty list and idle.
std::vector<A> run(const std::vector<Poll>& polls, S* end_state) {
  S state = S::idle;
  // Starting with the keys up makes a first poll with the keys down count as a new press.
  bool prev = false;
  double press_t = 0.0, tap_t = 0.0;
  std::vector<A> actions;
  for (const Poll& p : polls) {
    const GestureStep st = dictation_fsm(state, p.down, prev, p.now, press_t, tap_t);
    // The returned times replace the stored ones even when they did not change, because the next
    // step measures from them.
    state = st.state, press_t = st.press_t, tap_t = st.tap_release_t;
    // Quiet polls are left out, so an expected list names just the moments where something
    // happens.
    if (st.action != A::none) actions.push_back(st.action);
    // Must come after the call: set earlier, prev would equal the current position and no press
    // from idle would be seen.
    prev = p.down;
  }
  *end_state = state;
  return actions;
}

// In the hold case the poll at 1.2 is 0.2 s after the press and stays armed, 1.4 is past 0.35 s
// and becomes a hold, and the release at 2.0 stops. In the single tap the release at 1.1 opens the
// window; by 1.56 it is over, and a further idle poll adds no second stop.
TEST(DictationFsm, Gestures) {
  struct Case {
    const char* what;
    std::vector<Poll> polls;
    std::vector<A> want;
    S end;
  } cases[] = {
      {"hold-to-talk",
       {{1.0, true}, {1.2, true}, {1.4, true}, {2.0, false}},
       {A::start, A::stop},
       S::idle},
      {"double tap, then ending tap",
       {{1.0, true},
        {1.1, false},
        {1.3, true},
        {1.4, false},
        {5.0, false},
        {6.0, true},
        {6.1, false}},
       {A::start, A::locked, A::stop},
       S::idle},
      {"single short tap stops after the window",
       {{1.0, true}, {1.1, false}, {1.5, false}, {1.55, false}, {1.56, false}},
       {A::start, A::stop},
       S::idle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S end;
    EXPECT_EQ(run(c.polls, &end), c.want);
    EXPECT_EQ(end, c.end);
  }
}

}  // namespace
}  // namespace tovalen
