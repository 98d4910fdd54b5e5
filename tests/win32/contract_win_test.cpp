// The Win32 clipboard and keyboard held to the facilities' contracts under Wine (the fakes and
// the X11 ones run the same bodies). Wine reports key state only while one of its own windows
// has the focus: the keyboard's backend keeps a focused window of its own.
#include <windows.h>

#include <chrono>
#include <thread>

#include "tests/contract/clipboard_contract.h"
#include "tests/contract/keyboard_contract.h"
#include "tests/support/eventually.h"
#include "tests/win32/support/edit_window.h"

namespace tovalen::contract {
namespace {

constexpr auto FOCUS_SETTLE = std::chrono::seconds(1);

struct WinClipboardBackend {
  std::shared_ptr<Clipboard> clip = make_clipboard();
  std::shared_ptr<Clipboard> clipboard() { return clip; }
};

// The contract's key names as the virtual keys a user's keyboard sends.
WORD vk_of_contract_name(const std::string& name) {
  if (name == "ctrl") return VK_LCONTROL;
  if (name == "alt") return VK_LMENU;
  if (name == "shift") return VK_LSHIFT;
  return name.size() == 1 ? static_cast<WORD>(std::toupper(name[0])) : 0;
}

void press(const std::string& name, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk_of_contract_name(name);
  ASSERT_NE(in.ki.wVk, 0) << name;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
}

struct WinKeyboardBackend {
  // Wine takes the key state from the X server's keymap at every focus-in, which drops the keys
  // SendInput holds; the focus-in that the previous test's closing window causes comes a moment
  // after the field took the focus. Keys are held only once that has passed.
  WinKeyboardBackend() {
    EXPECT_TRUE(field.take_focus());
    std::this_thread::sleep_for(FOCUS_SETTLE);
    EXPECT_TRUE(field.take_focus());
  }
  ~WinKeyboardBackend() {
    for (const char* name : {"ctrl", "alt", "shift"}) press(name, false);
  }
  test::EditWindow field;
  std::shared_ptr<Keyboard> kb = make_keyboard();
  std::shared_ptr<Keyboard> keyboard() { return kb; }
  void hold(const std::string& name) { press(name, true); }
  void let_go(const std::string& name) { press(name, false); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, ClipboardContract, WinClipboardBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, KeyboardContract, WinKeyboardBackend);

}  // namespace
}  // namespace tovalen::contract
