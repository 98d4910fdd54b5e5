// The real X11 recording bar under a window manager: where it sits, that it stays above,
// passes clicks through, never takes the focus, blinks, draws its label, and hides again.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "overlay/rec_overlay.h"
#include "platform/overlay_window.h"
#include "tests/support/eventually.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

constexpr Rgb BACKGROUND{6, 10, 18};
constexpr Rgb DOT_ON{255, 59, 59};
constexpr Rgb DOT_OFF{48, 21, 32};
constexpr Rgb LABEL{240, 243, 231};
constexpr Rgb BENEATH{51, 102, 153};
constexpr int BAR_X = 810, BAR_Y = 962, BAR_W = 300, BAR_H = 46;

using test::eventually;

fs::path artifact_dir() {
  fs::path dir = fs::path(TOVALEN_BINARY_DIR) / "test-artifacts";
  fs::create_directories(dir);
  return dir;
}

// The bar's pixels as the screen shows them.
class Shot {
 public:
  Shot(Display* d, int x, int y, int w, int h) {
    img_ = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
  }
  ~Shot() {
    if (img_) XDestroyImage(img_);
  }
  bool ok() const { return img_ != nullptr; }
  Rgb at(int x, int y) const {
    const unsigned long p = XGetPixel(img_, x, y);
    return {static_cast<int>((p & img_->red_mask) >> 16),
            static_cast<int>((p & img_->green_mask) >> 8), static_cast<int>(p & img_->blue_mask)};
  }

 private:
  XImage* img_ = nullptr;
};

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

class OverlayBar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One overlay thread for the suite, as in the program.
    overlay_ = new RecOverlay([] { return make_overlay_window(); });
  }
  // Its thread ends before the process does, which takes Xlib's and the error trap's state.
  static void TearDownTestSuite() {
    delete overlay_;
    overlay_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-env";
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    const int s = DefaultScreen(d_);
    ASSERT_EQ(DisplayWidth(d_, s), 1920) << "the screen must be 1920x1080";
    ASSERT_EQ(DisplayHeight(d_, s), 1080) << "the screen must be 1920x1080";
  }
  void TearDown() override {
    overlay_->hide();
    if (beneath_) XDestroyWindow(d_, beneath_);
    if (d_) XCloseDisplay(d_);
  }

  // A managed window under the whole bar, which takes the focus and records clicks.
  void open_beneath() {
    const int s = DefaultScreen(d_);
    XColor c{};
    c.red = BENEATH.r * 257;
    c.green = BENEATH.g * 257;
    c.blue = BENEATH.b * 257;
    XAllocColor(d_, DefaultColormap(d_, s), &c);
    beneath_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 160, 90, 1600, 950, 0, 0, c.pixel);
    XSizeHints* size = XAllocSizeHints();
    size->flags = USPosition | USSize;
    size->x = 160;
    size->y = 90;
    size->width = 1600;
    size->height = 950;
    XSetWMNormalHints(d_, beneath_, size);
    XFree(size);
    XStoreName(d_, beneath_, "beneath the bar");
    XSelectInput(d_, beneath_, ButtonPressMask | StructureNotifyMask | ExposureMask);
    XMapRaised(d_, beneath_);
    XSync(d_, False);
    ASSERT_TRUE(eventually([&] {
      XWindowAttributes a;
      return XGetWindowAttributes(d_, beneath_, &a) && a.map_state == IsViewable;
    }));
    if (focus() != beneath_) XSetInputFocus(d_, beneath_, RevertToParent, CurrentTime);
    ASSERT_TRUE(eventually([&] { return focus() == beneath_; }));
    int bx = 0, by = 0;
    Window child;
    XTranslateCoordinates(d_, beneath_, DefaultRootWindow(d_), 0, 0, &bx, &by, &child);
    beneath_x_ = bx;
    beneath_y_ = by;
    ASSERT_LE(bx, BAR_X);
    ASSERT_LE(by, BAR_Y);
    ASSERT_GE(bx + 1600, BAR_X + BAR_W);
    ASSERT_GE(by + 950, BAR_Y + BAR_H);
  }

  Window focus() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    return w;
  }

  // The bar: the top-level window of class tovalen-overlay.
  std::optional<Window> find_bar() {
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    std::optional<Window> bar;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root_ret, &parent, &kids, &n)) return bar;
    for (unsigned i = 0; i < n; ++i) {
      XClassHint hint{};
      if (XGetClassHint(d_, kids[i], &hint)) {
        if (hint.res_name && std::string(hint.res_name) == "tovalen-overlay") bar = kids[i];
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
    }
    if (kids) XFree(kids);
    return bar;
  }

  bool bar_viewable() {
    auto bar = find_bar();
    XWindowAttributes a;
    return bar && XGetWindowAttributes(d_, *bar, &a) && a.map_state == IsViewable;
  }

  // Position in the root's stacking order, bottom first, of the top-level holding `w`.
  int stacking_index(Window w) {
    Window root = DefaultRootWindow(d_), root_ret, parent = 0;
    Window* kids = nullptr;
    unsigned n = 0;
    for (Window cur = w;; cur = parent) {
      if (!XQueryTree(d_, cur, &root_ret, &parent, &kids, &n)) return -1;
      if (kids) XFree(kids);
      if (parent == root) {
        w = cur;
        break;
      }
    }
    int index = -1;
    if (XQueryTree(d_, root, &root_ret, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n; ++i)
        if (kids[i] == w) index = static_cast<int>(i);
      if (kids) XFree(kids);
    }
    return index;
  }

  void save_screenshot(const std::string& name) {
    const fs::path file = artifact_dir() / name;
    const std::string cmd = "import -window root -crop " + std::to_string(BAR_W) + "x" +
                            std::to_string(BAR_H) + "+" + std::to_string(BAR_X) + "+" +
                            std::to_string(BAR_Y) + " +repage '" + file.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_TRUE(fs::exists(file));
  }

  static RecOverlay* overlay_;
  Display* d_ = nullptr;
  Window beneath_ = 0;
  int beneath_x_ = 0, beneath_y_ = 0;
};

RecOverlay* OverlayBar::overlay_ = nullptr;

TEST_F(OverlayBar, SitsAboveAtTheBottomCentrePassesClicksAndKeepsTheFocus) {
  open_beneath();
  const Window focused = focus();
  overlay_->start();
  overlay_->show("yi");
  ASSERT_TRUE(eventually([&] { return bar_viewable(); })) << "the bar never appeared";
  const Window bar = *find_bar();

  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(d_, bar, &a));
  EXPECT_TRUE(a.override_redirect);  // no frame, no taskbar entry, never managed
  EXPECT_EQ(a.width, BAR_W);
  EXPECT_EQ(a.height, BAR_H);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d_, bar, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
  EXPECT_EQ(x, BAR_X);
  EXPECT_EQ(y, BAR_Y);
  EXPECT_GT(stacking_index(bar), stacking_index(beneath_)) << "the bar is under the window";

  // Its input region is empty: the pointer never lands on it.
  int count = -1, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d_, bar, ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  EXPECT_EQ(count, 0);

  // Showing it moved no focus.
  EXPECT_EQ(focus(), focused);

  // A click at its centre reaches the window beneath, which keeps the focus.
  XSync(d_, False);
  while (XPending(d_)) {
    XEvent ev;
    XNextEvent(d_, &ev);
  }
  const int cx = BAR_X + BAR_W / 2, cy = BAR_Y + BAR_H / 2;
  const std::string cmd =
      "xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click 1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::optional<XButtonEvent> press;
  EXPECT_TRUE(eventually([&] {
    XEvent ev;
    while (XCheckWindowEvent(d_, beneath_, ButtonPressMask, &ev)) press = ev.xbutton;
    return press.has_value();
  })) << "the click did not reach the window beneath";
  if (press) {
    EXPECT_EQ(press->x, cx - beneath_x_);
    EXPECT_EQ(press->y, cy - beneath_y_);
  }
  EXPECT_EQ(focus(), focused);
  EXPECT_NE(focus(), bar);

  // Raised windows do not bury it: it comes back above at the next tick.
  XRaiseWindow(d_, beneath_);
  XSync(d_, False);
  EXPECT_TRUE(eventually([&] { return stacking_index(bar) > stacking_index(beneath_); }));

  overlay_->hide();
  EXPECT_TRUE(eventually([&] { return !bar_viewable(); })) << "the bar stayed after hide";
  EXPECT_EQ(focus(), focused);
}

TEST_F(OverlayBar, DrawsBackgroundRoundCornersBlinkingDotAndLabel) {
  open_beneath();
  overlay_->start();
  overlay_->show("yi");
  ASSERT_TRUE(eventually([&] { return bar_viewable(); }));

  // The dot alternates between its two colours; a right-to-left label has it at the right end.
  bool seen_on = false, seen_off = false;
  EXPECT_TRUE(eventually([&] {
    Shot shot(d_, BAR_X, BAR_Y, BAR_W, BAR_H);
    if (!shot.ok()) return false;
    const Rgb dot = shot.at(BAR_W - 26, 23);
    seen_on = seen_on || dot == DOT_ON;
    seen_off = seen_off || dot == DOT_OFF;
    return seen_on && seen_off;
  })) << "dot on seen "
      << seen_on << ", off seen " << seen_off;

  // Right-to-left labels are laid out from the right: the dot centred 26 px from the right
  // end, the text ending at x 254 and flowing leftward. English keeps the dot at x 26 and its
  // text starting at x 46.
  struct LabelCase {
    const char* name;
    std::function<void()> set;
    bool rtl;
  } cases[] = {
      {"overlay_yi_recording.png", [] { overlay_->show("yi"); }, true},
      {"overlay_yi_transcribing.png", [] { overlay_->working("yi"); }, true},
      {"overlay_he_recording.png", [] { overlay_->show("he"); }, true},
      {"overlay_en_transcribing.png", [] { overlay_->working("en"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    const int dot_x = c.rtl ? BAR_W - 26 : 26;
    // The new label's dot blinking at its place means a tick has painted the new label.
    const auto dot = [&] { return Shot(d_, BAR_X + dot_x, BAR_Y + 23, 1, 1).at(0, 0); };
    bool on = false, off = false;
    ASSERT_TRUE(eventually([&] {
      const Rgb now = dot();
      on = on || now == DOT_ON;
      off = off || now == DOT_OFF;
      return on && off;
    }));
    // Where the dot is not, there is background.
    EXPECT_EQ(Shot(d_, BAR_X + (c.rtl ? 26 : BAR_W - 26), BAR_Y + 23, 1, 1).at(0, 0), BACKGROUND);
    Shot shot(d_, BAR_X, BAR_Y, BAR_W, BAR_H);
    ASSERT_TRUE(shot.ok());
    // Cut corners show the window beneath; the body is the bar's background.
    EXPECT_EQ(shot.at(0, 0), BENEATH);
    EXPECT_EQ(shot.at(BAR_W - 1, BAR_H - 1), BENEATH);
    EXPECT_EQ(shot.at(0, BAR_H / 2), BACKGROUND);
    EXPECT_EQ(shot.at(BAR_W / 2, 1), BACKGROUND);
    EXPECT_EQ(shot.at(BAR_W - 5, BAR_H / 2), BACKGROUND);
    // The label in its box, starting at the box's edge beside the dot.
    int left = BAR_W, right = -1, top = BAR_H, bottom = -1;
    for (int y = 0; y < BAR_H; ++y)
      for (int x = 0; x < BAR_W; ++x)
        if (near(shot.at(x, y), LABEL, 40)) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, 0) << "no label drawn";
    if (c.rtl) {
      EXPECT_LE(right, 254);
      EXPECT_GE(right, 248);
      EXPECT_GE(left, 14);
    } else {
      EXPECT_GE(left, 46);
      EXPECT_LE(left, 52);
      EXPECT_LT(right, 286);
    }
    EXPECT_GT(right - left, 40);
    // Vertically about centred on the bar's middle row.
    EXPECT_LE(top, 23);
    EXPECT_GE(bottom, 23);
    save_screenshot(c.name);
  }
}

// The bar's loop: a tick that answers false stops the ticks, and the thread then sleeps on the
// X connection until a resume from another thread brings the next tick at once.
TEST(X11OverlayLoop, TicksStoppedByATickGoOnAfterAResume) {
  auto bar = make_overlay_window();
  bar->primary_screen();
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
