#pragma once
// What every Keyboard must do, as one test body run against each implementation: the fake in the
// unit tests and the X11 keyboard in the desktop tests. A backend type gives
// `std::shared_ptr<Keyboard> keyboard()`, and `hold(name)` / `let_go(name)` to press and release
// a key the way the user would.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/keyboard.h"

namespace tovalen::contract {

template <class Backend>
class KeyboardContract : public ::testing::Test {
 protected:
  // Key state may take a moment to reach a real server; the fake answers at once.
  bool becomes(const std::string& name, bool down) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      if (backend.keyboard()->is_down(name) == down) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  Backend backend;
};
TYPED_TEST_SUITE_P(KeyboardContract);

TYPED_TEST_P(KeyboardContract, EveryVocabularyNameResolvesAndNoOtherDoes) {
  auto kb = this->backend.keyboard();
  for (const char* name :
       {"ctrl",   "Control", "alt",       "shift",  "win",      "windows", "cmd",   "a",
        "Z",      "0",       "9",         "f1",     "F12",      "space",   "enter", "tab",
        "esc",    "escape",  "backspace", "up",     "down",     "left",    "right", "insert",
        "delete", "home",    "end",       "pageup", "pagedown", " ctrl "}) {
    EXPECT_NO_THROW(kb->is_down(name)) << name;
  }
  for (const char* name : {"", "zz", "f13", "f0", "hyper", "ctrl+a", "\u05d0"})
    EXPECT_THROW(kb->is_down(name), KeyboardError) << "[" << name << "]";
}

TYPED_TEST_P(KeyboardContract, AHeldKeyIsDownUnderEveryNameOfItUntilReleased) {
  auto kb = this->backend.keyboard();
  ASSERT_TRUE(this->becomes("ctrl", false));
  this->backend.hold("ctrl");
  EXPECT_TRUE(this->becomes("ctrl", true));
  EXPECT_TRUE(kb->is_down("Control"));
  EXPECT_FALSE(kb->is_down("shift"));
  EXPECT_FALSE(kb->is_down("a"));
  this->backend.let_go("ctrl");
  EXPECT_TRUE(this->becomes("ctrl", false));
}

// The listener sleeps in wait() between its looks: what happened meanwhile must be in the next
// snapshot, not one poll later.
TYPED_TEST_P(KeyboardContract, ASnapshotAfterAWaitSeesTheKeysOfTheWait) {
  auto kb = this->backend.keyboard();
  ASSERT_TRUE(this->becomes("shift", false));
  EXPECT_FALSE(kb->snapshot()->is_down("shift"));
  this->backend.hold("shift");
  kb->wait(0.3);
  EXPECT_TRUE(kb->snapshot()->is_down("shift"));
  kb->wait(0.02);
  EXPECT_TRUE(kb->snapshot()->is_down("shift")) << "an idle wait forgets nothing";
  this->backend.let_go("shift");
  kb->wait(0.3);
  EXPECT_FALSE(kb->snapshot()->is_down("shift"));
}

// With nothing to do until a key changes, the listener waits for a key event: the event must
// end that wait, however long it was allowed to last.
TYPED_TEST_P(KeyboardContract, AKeyEventEndsAWaitForOne) {
  auto kb = this->backend.keyboard();
  ASSERT_TRUE(this->becomes("shift", false));
  EXPECT_FALSE(kb->snapshot()->is_down("shift"));
  kb->wait_for_key_event(0.02, 0.2);  // nothing comes: the wait ends by itself
  EXPECT_FALSE(kb->snapshot()->is_down("shift"));
  // As the listener: a snapshot after each wait, until the key is seen (or a broken run gives
  // up, so that the test ends rather than hangs).
  const auto waits_until = [kb](bool down) {
    return std::async(std::launch::async, [kb, down] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (kb->snapshot()->is_down("shift") != down &&
             std::chrono::steady_clock::now() < give_up)
        kb->wait_for_key_event(0.02, 60.0);
    });
  };
  auto seen = waits_until(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  this->backend.hold("shift");
  EXPECT_EQ(seen.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the press did not end the wait";
  auto gone = waits_until(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  this->backend.let_go("shift");
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the release did not end the wait";
}

TYPED_TEST_P(KeyboardContract, SendingRefusesWhatIsNoKey) {
  auto kb = this->backend.keyboard();
  for (const char* combo : {"", "ctrl+", "+v", "ctrl++v", "ctrl+zz", "hyper+v"})
    EXPECT_THROW(kb->send(combo), KeyboardError) << "[" << combo << "]";
}

TYPED_TEST_P(KeyboardContract, HotkeyProbeRefusesNamesWithoutAKey) {
  auto kb = this->backend.keyboard();
  EXPECT_THROW(kb->try_hotkey({"ctrl", "alt"}, "zz"), KeyboardError);
  EXPECT_THROW(kb->try_hotkey({"ctrl", "alt"}, ""), KeyboardError);
  EXPECT_THROW(kb->try_hotkey({"ctrl"}, "alt"), KeyboardError);
  EXPECT_THROW(kb->try_hotkey({"hyper"}, "k"), KeyboardError);
  EXPECT_NO_THROW(kb->try_hotkey({"Control", "alt"}, "F7"));
}

REGISTER_TYPED_TEST_SUITE_P(KeyboardContract, EveryVocabularyNameResolvesAndNoOtherDoes,
                            AHeldKeyIsDownUnderEveryNameOfItUntilReleased,
                            ASnapshotAfterAWaitSeesTheKeysOfTheWait, AKeyEventEndsAWaitForOne,
                            SendingRefusesWhatIsNoKey, HotkeyProbeRefusesNamesWithoutAKey);

}  // namespace tovalen::contract
