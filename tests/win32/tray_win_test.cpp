// The Win32 tray icon under Wine: the icon registered with the shell for its hidden window and
// gone after stop, a left click running the default item, the menu opened by a right click and
// an item chosen from it with the keyboard, the actions run by run() on its caller's thread.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <thread>

#include "platform/tray_icon.h"
#include "tests/support/eventually.h"
#include "tests/win32/support/tray_probe.h"

namespace tovalen {
namespace {

using test::eventually;

constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;  // as the icon asks the shell for
constexpr const wchar_t* TRAY_WINDOW_CLASS = L"TovalenTrayWindow";

RgbaImage two_by_two() {
  return {2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 255, 255, 255, 0}};
}

void key(WORD vk) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

bool menu_open() {
  HWND m = FindWindowW(L"#32768", nullptr);
  return m && IsWindowVisible(m);
}

TEST(WinTray, IconMenuAndDefaultAction) {
  std::atomic<int> opened{0}, quit{0};
  std::atomic<DWORD> action_thread{0};
  auto tray = make_tray_icon();
  tray->create("tovalen-tray-test", two_by_two(), "Tovalen — ready",
               {{"Open Tovalen",
                 [&] {
                   action_thread = GetCurrentThreadId();
                   ++opened;
                 },
                 true},
                {"Quit", [&] { ++quit; }, false}});
  HWND w = FindWindowW(TRAY_WINDOW_CLASS, L"tovalen-tray-test");
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_TRUE(test::tray_icon_registered(w));

  std::atomic<DWORD> run_thread{0};
  std::thread runner([&] {
    run_thread = GetCurrentThreadId();
    tray->run();
  });
  tray->set_title("Tovalen — recording");
  tray->notify("Shortcut saved", "Tovalen");

  PostMessageW(w, CALLBACK_MESSAGE, 0, MAKELPARAM(WM_LBUTTONUP, 1));
  ASSERT_TRUE(eventually([&] { return opened == 1; }));
  EXPECT_EQ(action_thread.load(), run_thread.load());
  EXPECT_EQ(quit, 0);

  // The second item, chosen with the keyboard as a user may.
  PostMessageW(w, CALLBACK_MESSAGE, 0, MAKELPARAM(WM_RBUTTONUP, 1));
  ASSERT_TRUE(eventually(menu_open));
  key(VK_DOWN);
  key(VK_DOWN);
  key(VK_RETURN);
  EXPECT_TRUE(eventually([&] { return quit == 1; }));
  EXPECT_EQ(opened, 1);

  tray->stop();
  runner.join();
  EXPECT_FALSE(test::tray_icon_registered(w));
  EXPECT_FALSE(IsWindow(w));
}

TEST(WinTray, AMalformedImageIsRefused) {
  auto tray = make_tray_icon();
  EXPECT_THROW(tray->create("tovalen-tray-bad", {2, 2, {1, 2, 3}}, "t", {}), std::exception);
  EXPECT_EQ(FindWindowW(TRAY_WINDOW_CLASS, L"tovalen-tray-bad"), nullptr);
}

}  // namespace
}  // namespace tovalen
