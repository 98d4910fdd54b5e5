// The recording bar on Win32: a layered, click-through, topmost tool window that never takes
// the focus, painted whole with UpdateLayeredWindow from a premultiplied 32-bit bitmap (per-pixel
// alpha gives the rounded corners), the label drawn with GDI, ticks from SetTimer. Used by the
// overlay thread alone (the window belongs to the thread that creates it and runs its loop),
// but for resume(), which posts to the window.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/utf16.h"
#include "base/win_error.h"
#include "platform/bar_layout.h"
#include "platform/overlay_window.h"
#include "platform/win32/window_class.h"

namespace tovalen {

namespace {

constexpr const wchar_t* WINDOW_CLASS = L"TovalenOverlay";
constexpr DWORD EX_STYLE =
    WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW;
constexpr double CORNER_RADIUS = 11;  // corners of 22 x 22
constexpr int OPACITY = 236;          // of 255
struct Rgb {
  int r, g, b;
};
constexpr Rgb BACKGROUND{6, 10, 18};
constexpr Rgb DOT_ON{255, 59, 59};
constexpr Rgb DOT_OFF{48, 21, 32};
constexpr Rgb LABEL{240, 243, 231};
constexpr double DOT_DIAMETER = 16;
constexpr int LABEL_LINE_PX = 26;  // height of the label's line
constexpr const wchar_t* LABEL_FACE = L"Segoe UI";
constexpr int LABEL_WEIGHT = FW_EXTRABOLD;
constexpr UINT_PTR TICK_TIMER = 1;
constexpr UINT WM_RESUME_TICKS = WM_APP + 1;

// How much of the pixel whose top-left corner is (x, y) lies inside a shape whose signed
// distance at the pixel's centre is `distance` (negative inside): a one-pixel soft edge.
double coverage(double distance) {
  return std::clamp(0.5 - distance, 0.0, 1.0);
}

// Signed distance from (px, py) to a w x h rectangle with rounded corners of radius r.
double rounded_rect_distance(double px, double py, double w, double h, double r) {
  const double qx = std::abs(px - w / 2) - (w / 2 - r);
  const double qy = std::abs(py - h / 2) - (h / 2 - r);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// One premultiplied BGRA pixel.
void put(std::uint8_t* px, Rgb c, double alpha) {
  px[0] = static_cast<std::uint8_t>(std::lround(c.b * alpha));
  px[1] = static_cast<std::uint8_t>(std::lround(c.g * alpha));
  px[2] = static_cast<std::uint8_t>(std::lround(c.r * alpha));
  px[3] = static_cast<std::uint8_t>(std::lround(255 * alpha));
}

Rgb mix(Rgb under, Rgb over, double amount) {
  auto m = [&](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * amount)); };
  return {m(under.r, over.r), m(under.g, over.g), m(under.b, over.b)};
}

class WinOverlay : public OverlayWindow {
 public:
  ~WinOverlay() override {
    if (hwnd_) DestroyWindow(hwnd_);
    if (font_) DeleteObject(font_);
  }

  ScreenSize primary_screen() override {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }

  void create(int x, int y, int width, int height) override {
    if (width <= 0 || height <= 0) throw std::runtime_error("the bar has no size");
    const HINSTANCE module = register_window_class(WINDOW_CLASS, proc);
    hwnd_ = CreateWindowExW(EX_STYLE, WINDOW_CLASS, L"Tovalen", WS_POPUP, x, y, width, height,
                            nullptr, nullptr, module, this);
    if (!hwnd_)
      throw std::runtime_error("CreateWindowExW of the bar failed: " +
                               win_error_text(GetLastError()));
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    font_ = CreateFontW(-LABEL_LINE_PX * 3 / 4, 0, 0, 0, LABEL_WEIGHT, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        ANTIALIASED_QUALITY, DEFAULT_PITCH, LABEL_FACE);
    draw();
  }

  void set_visible(bool visible) override {
    if (!hwnd_) return;
    if (visible) {
      // Kept above windows raised since, without ever taking the focus.
      SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    } else if (IsWindowVisible(hwnd_)) {
      ShowWindow(hwnd_, SW_HIDE);
    }
  }

  void paint(bool dot_on, const std::string& label) override {
    dot_on_ = dot_on;
    label_ = label;
    draw();
  }

  void run(int tick_ms, std::function<bool()> on_tick) override {
    if (!hwnd_) throw std::runtime_error("the bar has no window");
    on_tick_ = std::move(on_tick);
    tick_ms_ = static_cast<UINT>(std::max(tick_ms, 1));
    start_timer();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    throw std::runtime_error("the bar's message loop ended");
  }

  void resume() override {
    if (hwnd_) PostMessageW(hwnd_, WM_RESUME_TICKS, 0, 0);
  }

 private:
  void start_timer() {
    if (!SetTimer(hwnd_, TICK_TIMER, tick_ms_, nullptr))
      throw std::runtime_error("SetTimer failed: " + win_error_text(GetLastError()));
    ticking_ = true;
  }

  // One tick; a tick that answers false stops the timer until resume().
  void tick() {
    if (on_tick_()) return;
    KillTimer(hwnd_, TICK_TIMER);
    ticking_ = false;
  }

  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW(
          w, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    auto* self = reinterpret_cast<WinOverlay*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (msg == WM_TIMER && wp == TICK_TIMER && self && self->on_tick_) {
      self->tick();
      return 0;
    }
    if (msg == WM_RESUME_TICKS && self && self->on_tick_) {
      if (!self->ticking_) {
        self->start_timer();
        self->tick();
      }
      return 0;
    }
    if (msg == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
    return DefWindowProcW(w, msg, wp, lp);
  }

  // The label's coverage: white text drawn by GDI on black into a bitmap of its own, since GDI
  // leaves the alpha channel alone.
  void draw_label(HDC dc) {
    const BarLayout at = bar_layout(width_, label_);
    std::wstring text;
    try {
      text = utf16_of_utf8(label_);
    } catch (...) {
      return;
    }
    RECT box{at.label_left, 0, at.label_right, height_};
    HGDIOBJ old = SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    // The reading order is the text's own: Hebrew and Yiddish from the right with their points
    // in place, English from the left.
    UINT flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP;
    if (at.label_from_right) flags |= DT_RIGHT | DT_RTLREADING;
    IntersectClipRect(dc, box.left, box.top, box.right, box.bottom);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, flags);
    SelectClipRgn(dc, nullptr);
    SelectObject(dc, old);
    GdiFlush();
  }

  void draw() {
    if (!hwnd_) return;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width_;
    bi.bmiHeader.biHeight = -height_;  // rows top to bottom
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    void* raw = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &raw, nullptr, 0);
    if (!bmp || !dc) {
      if (bmp) DeleteObject(bmp);
      if (dc) DeleteDC(dc);
      ReleaseDC(nullptr, screen);
      return;
    }
    HGDIOBJ old = SelectObject(dc, bmp);
    auto* bits = static_cast<std::uint8_t*>(raw);
    // First the label alone, white on black: its brightness is its coverage.
    std::fill(bits, bits + static_cast<std::size_t>(width_) * height_ * 4, 0);
    draw_label(dc);

    const BarLayout at = bar_layout(width_, label_);
    const double cx = at.dot_left + DOT_DIAMETER / 2, cy = height_ / 2.0;
    const Rgb dot = dot_on_ ? DOT_ON : DOT_OFF;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        std::uint8_t* px = bits + (static_cast<std::size_t>(y) * width_ + x) * 4;
        const double text = px[1] / 255.0;
        const double px_x = x + 0.5, px_y = y + 0.5;
        const double inside =
            coverage(rounded_rect_distance(px_x, px_y, width_, height_, CORNER_RADIUS));
        const double on_dot = coverage(std::hypot(px_x - cx, px_y - cy) - DOT_DIAMETER / 2);
        Rgb c = mix(BACKGROUND, dot, on_dot);
        c = mix(c, LABEL, text);
        put(px, c, inside * OPACITY / 255.0);
      }
    }
    POINT from{0, 0}, to{x_, y_};
    SIZE size{width_, height_};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(hwnd_, screen, &to, &size, dc, &from, 0, &blend, ULW_ALPHA);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
  }

  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  bool dot_on_ = true;
  std::string label_;
  std::function<bool()> on_tick_;
  UINT tick_ms_ = 1;
  bool ticking_ = false;
};

}  // namespace

std::shared_ptr<OverlayWindow> make_overlay_window() {
  return std::make_shared<WinOverlay>();
}

}  // namespace tovalen
