// The Win32 recording bar under Wine: a layered, click-through, topmost, never-activated tool
// window, shown without taking the focus from the field in front, and its pixels as the screen
// shows them: the dot in its two phases, the dark body, the label's light text beside the dot
// (from the right for a Hebrew label), and the rounded corners left see-through.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/overlay_window.h"
#include "tests/support/eventually.h"
#include "tests/win32/support/edit_window.h"

namespace tovalen {
namespace {

using test::eventually;

constexpr int X = 300, Y = 400, W = 320, H = 52;

// The bar's window belongs to this thread, whose messages Wine needs handled before it shows
// the window; in the program the bar's loop does that.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

COLORREF screen_pixel(int x, int y) {
  pump();
  HDC screen = GetDC(nullptr);
  COLORREF c = GetPixel(screen, x, y);
  ReleaseDC(nullptr, screen);
  return c;
}

bool reddish(COLORREF c) {
  return GetRValue(c) > 180 && GetGValue(c) < 90 && GetBValue(c) < 90;
}
bool dark(COLORREF c) {
  return GetRValue(c) < 70 && GetGValue(c) < 50 && GetBValue(c) < 50;
}
bool light(COLORREF c) {
  return GetRValue(c) > 150 && GetGValue(c) > 150 && GetBValue(c) > 150;
}

// Whether any pixel of the row band between x0 and x1 is light (part of the label's text).
bool light_between(int x0, int x1) {
  for (int x = x0; x < x1; ++x)
    for (int y = Y + 12; y < Y + H - 12; ++y)
      if (light(screen_pixel(x, y))) return true;
  return false;
}

TEST(WinOverlay, StylesFocusAndPixels) {
  test::EditWindow field;
  ASSERT_TRUE(field.take_focus());
  auto bar = make_overlay_window();
  ScreenSize screen = bar->primary_screen();
  EXPECT_GT(screen.width, X + W);
  EXPECT_GT(screen.height, Y + H);
  bar->create(X, Y, W, H);
  HWND w = FindWindowW(L"TovalenOverlay", nullptr);
  ASSERT_NE(w, nullptr);
  const LONG ex = GetWindowLongW(w, GWL_EXSTYLE);
  for (LONG style : std::initializer_list<LONG>{WS_EX_LAYERED, WS_EX_TRANSPARENT, WS_EX_TOPMOST,
                                                WS_EX_NOACTIVATE, WS_EX_TOOLWINDOW})
    EXPECT_EQ(ex & style, style) << std::hex << style;
  EXPECT_FALSE(IsWindowVisible(w));

  // What the corners should let through, and what the body should cover.
  const COLORREF corner_beneath = screen_pixel(X, Y), body_beneath = screen_pixel(X + W / 2, Y + 1);
  bar->paint(true, "Recording");
  bar->set_visible(true);
  EXPECT_TRUE(IsWindowVisible(w));
  // Shown without taking the focus from the field.
  EXPECT_TRUE(field.focused());
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, X);
  EXPECT_EQ(r.top, Y);
  EXPECT_EQ(r.right - r.left, W);

  // A left-to-right label: the dot at the left, the text beside it.
  const int dot_x = X + 18 + 8, mid_y = Y + H / 2;
  ASSERT_TRUE(eventually([&] { return reddish(screen_pixel(dot_x, mid_y)); }))
      << std::hex << screen_pixel(dot_x, mid_y);
  EXPECT_TRUE(dark(screen_pixel(X + W - 6, mid_y)));
  EXPECT_TRUE(light_between(X + 46, X + 140));
  EXPECT_EQ(screen_pixel(X, Y), corner_beneath) << "the rounded corner is see-through";
  EXPECT_NE(screen_pixel(X + W / 2, Y + 1), body_beneath) << "the body's edge is drawn";

  bar->paint(false, "Recording");
  EXPECT_TRUE(eventually([&] { return !reddish(screen_pixel(dot_x, mid_y)); }));

  // A Hebrew label: laid out from the right, the dot at the right end.
  bar->paint(true, "\u05de\u05e7\u05dc\u05d9\u05d8");
  const int rtl_dot_x = X + W - 18 - 8;
  EXPECT_TRUE(eventually([&] { return reddish(screen_pixel(rtl_dot_x, mid_y)); }));
  EXPECT_FALSE(reddish(screen_pixel(dot_x, mid_y)));
  EXPECT_TRUE(light_between(X + W - 140, X + W - 46));
  EXPECT_FALSE(light_between(X + 14, X + 60));

  bar->set_visible(false);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_TRUE(field.focused());
}

TEST(WinOverlay, RunCallsTheTickFromTheTimer) {
  auto bar = make_overlay_window();
  bar->create(10, 10, 200, 40);
  std::atomic<int> ticks{0};
  // run never returns normally: a tick that throws ends it.
  EXPECT_THROW(bar->run(10,
                        [&] {
                          if (++ticks == 3) throw std::runtime_error("enough");
                          return true;
                        }),
               std::runtime_error);
  EXPECT_EQ(ticks, 3);
}

// A tick that answers false stops the ticks; a resume from another thread brings the next.
TEST(WinOverlay, TicksStoppedByATickGoOnAfterAResume) {
  auto bar = make_overlay_window();
  bar->create(10, 10, 200, 40);
  std::atomic<int> ticks{0};
  std::atomic<bool> resumed{false};
  std::thread resumer;
  EXPECT_THROW(bar->run(10,
                        [&] {
                          const int n = ++ticks;
                          if (n == 2) {
                            resumer = std::thread([&] {
                              resumed = true;
                              bar->resume();
                            });
                            return false;
                          }
                          if (n == 3) EXPECT_TRUE(resumed.load()) << "ticked while stopped";
                          if (n == 4) throw std::runtime_error("enough");
                          return true;
                        }),
               std::runtime_error);
  if (resumer.joinable()) resumer.join();
  EXPECT_EQ(ticks, 4);
}

}  // namespace
}  // namespace tovalen
