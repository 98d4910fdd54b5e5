// The Win32 keyboard against real Wine windows: key state, keys and text sent into an EDIT
// control, the next combination seen by the low-level hook, and the hot-key probe. Wine reports
// the state of keys only while one of its own windows has the focus, so each test first puts a
// Wine window of its own in front.
#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <thread>

#include "platform/keyboard.h"
#include "tests/support/eventually.h"
#include "tests/win32/support/edit_window.h"

namespace tovalen {
namespace {

using test::EditWindow;
using test::eventually;

void press(WORD vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
}

class WinKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(field.take_focus()); }
  EditWindow field;
  std::shared_ptr<Keyboard> kb = make_keyboard();
};

struct HeldKey {
  WORD vk;
  const char* name;
};

TEST_F(WinKeyboardTest, KeyStateFollowsHeldKeysByNameAndInSnapshots) {
  const HeldKey cases[] = {
      {VK_LSHIFT, "shift"}, {VK_RCONTROL, "Control"}, {VK_LMENU, "alt"},    {'K', "k"}, {'7', "7"},
      {VK_F7, "f7"},        {VK_SPACE, "space"},      {VK_ESCAPE, "escape"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(kb->is_down(c.name));
    press(c.vk, true);
    EXPECT_TRUE(eventually([&] { return kb->is_down(c.name); }));
    EXPECT_TRUE(kb->snapshot()->is_down(c.name));
    press(c.vk, false);
    EXPECT_TRUE(eventually([&] { return !kb->is_down(c.name); }));
    EXPECT_FALSE(kb->snapshot()->is_down(c.name));
  }
}

TEST_F(WinKeyboardTest, UnknownNamesAreRefused) {
  EXPECT_THROW(kb->is_down("hyper"), KeyboardError);
  EXPECT_THROW(kb->snapshot()->is_down(""), KeyboardError);
  EXPECT_THROW(kb->send("ctrl+nosuchkey"), KeyboardError);
  EXPECT_THROW(kb->send("ctrl+"), KeyboardError);
  EXPECT_THROW(kb->try_hotkey({"ctrl"}, "nosuchkey"), KeyboardError);
  EXPECT_THROW(kb->try_hotkey({"meta"}, "a"), KeyboardError);
}

TEST_F(WinKeyboardTest, TypedTextAndBackspacesReachTheField) {
  const std::wstring typed = L"abc \u05e9\u05dc\u05d5\u05dd";
  ASSERT_EQ(field.type_into([&] { kb->type_text("abc שלום"); }, typed), typed);
  ASSERT_TRUE(field.take_focus());
  kb->send("backspace");
  kb->send("backspace");
  EXPECT_TRUE(eventually([&] { return field.text() == L"abc \u05e9\u05dc"; }));
  EXPECT_FALSE(kb->is_down("ctrl"));
}

TEST_F(WinKeyboardTest, FocusedAppNamesTheTestProgram) {
  auto names = kb->focused_app();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0].find(".exe"), std::string::npos) << names[0];
  EXPECT_EQ(names[1], "TovalenTestEditHost");
}

TEST_F(WinKeyboardTest, CaptureAnswersTheNextCombination) {
  auto combo = std::async(std::launch::async, [&] { return kb->wait_combo(); });
  // The hook is in place only once the capture's thread runs: press until it answers.
  ASSERT_TRUE(eventually([&] {
    kb->send("ctrl+shift+k");
    return combo.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
  }));
  EXPECT_EQ(combo.get(), "ctrl+shift+k");

  auto plain = std::async(std::launch::async, [&] { return kb->wait_combo(); });
  ASSERT_TRUE(eventually([&] {
    kb->send("f9");
    return plain.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
  }));
  EXPECT_EQ(plain.get(), "f9");
}

// An idle listener sleeps until a key event: with a poll as long as the wait's bound, only the
// event can end the wait in time.
TEST_F(WinKeyboardTest, APressAndAReleaseEachEndAWaitForAKeyEvent) {
  constexpr double LONG_WAIT = 120.0;
  constexpr auto ENDS_WITHIN = std::chrono::seconds(20);
  const auto wait_async = [&] {
    return std::async(std::launch::async, [&] { kb->wait_for_key_event(LONG_WAIT, LONG_WAIT); });
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first watch" : "after stop_watching");
    // The first wait puts the hook in place on a thread of its own: keys go until it hears one.
    kb->snapshot();
    auto first = wait_async();
    ASSERT_TRUE(eventually([&] {
      press('K', true);
      press('K', false);
      return first.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    })) << "no key event ended the first wait";
    first.get();
    // As the listener: a snapshot, then a wait; the press ends it, and the next snapshot has it.
    for (bool down : {true, false}) {
      SCOPED_TRACE(down ? "press" : "release");
      EXPECT_EQ(kb->snapshot()->is_down("shift"), !down);
      auto waited = wait_async();
      press(VK_LSHIFT, down);
      ASSERT_EQ(waited.wait_for(ENDS_WITHIN), std::future_status::ready);
      EXPECT_EQ(kb->snapshot()->is_down("shift"), down);
    }
    kb->stop_watching();
  }
}

TEST_F(WinKeyboardTest, HotkeyProbeSeesAKeyTakenElsewhere) {
  EXPECT_TRUE(kb->try_hotkey({"ctrl", "alt"}, "f9"));
  // The probe let go of it: it can be taken again, here as by another program.
  std::promise<bool> taken;
  std::promise<void> release;
  std::thread owner([&] {
    taken.set_value(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT, VK_F9) != 0);
    release.get_future().wait();
    UnregisterHotKey(nullptr, 1);
  });
  ASSERT_TRUE(taken.get_future().get());
  EXPECT_FALSE(kb->try_hotkey({"ctrl", "alt"}, "f9"));
  EXPECT_TRUE(kb->try_hotkey({"ctrl", "shift"}, "f9"));
  release.set_value();
  owner.join();
  EXPECT_TRUE(kb->try_hotkey({"Control", "alt"}, "F9"));
}

}  // namespace
}  // namespace tovalen
