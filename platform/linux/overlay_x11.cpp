// The recording bar on X11: an override-redirect window on a connection of its own, used by
// the overlay thread alone. Override-redirect keeps the window manager away (no frame, no
// focus, no taskbar entry); an empty input shape lets every click through to what lies
// beneath; the bounding shape rounds the corners.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/bar_layout.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/overlay_window.h"

namespace tovalen {

namespace {

constexpr int CORNER_DIAMETER = 22;
constexpr unsigned long OPACITY = 0xECECECECul;  // 236/255 of 0xFFFFFFFF
struct Rgb {
  double r, g, b;
};
constexpr Rgb BACKGROUND{6 / 255.0, 10 / 255.0, 18 / 255.0};
constexpr Rgb DOT_ON{255 / 255.0, 59 / 255.0, 59 / 255.0};
constexpr Rgb DOT_OFF{48 / 255.0, 21 / 255.0, 32 / 255.0};
constexpr Rgb LABEL{240 / 255.0, 243 / 255.0, 231 / 255.0};
constexpr double DOT_DIAMETER = 16;
constexpr int LABEL_LINE_PX = 26;  // height of the label's line: ascent plus descent
constexpr const char* LABEL_FAMILIES = "Noto Sans Hebrew, DejaVu Sans";
constexpr int LABEL_WEIGHT = 800;
constexpr const char* WINDOW_CLASS = "Tovalen";
constexpr const char* WINDOW_INSTANCE = "tovalen-overlay";

void set_source(cairo_t* cr, const Rgb& c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

class X11Overlay : public OverlayWindow {
 public:
  X11Overlay() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~X11Overlay() override {
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (font_) pango_font_description_free(font_);
    if (surface_) cairo_surface_destroy(surface_);
    if (dpy_) XCloseDisplay(dpy_);
  }

  ScreenSize primary_screen() override {
    open();
    XErrorTrap trap(dpy_);
    const Window root = DefaultRootWindow(dpy_);
    ScreenSize size{DisplayWidth(dpy_, DefaultScreen(dpy_)),
                    DisplayHeight(dpy_, DefaultScreen(dpy_))};
    origin_x_ = origin_y_ = 0;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(dpy_, &event_base, &error_base)) {
      if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy_, root)) {
        if (RROutput primary = XRRGetOutputPrimary(dpy_, root)) {
          if (XRROutputInfo* out = XRRGetOutputInfo(dpy_, res, primary)) {
            if (out->crtc) {
              if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy_, res, out->crtc)) {
                if (crtc->width > 0 && crtc->height > 0) {
                  size = {static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
                  origin_x_ = crtc->x;
                  origin_y_ = crtc->y;
                }
                XRRFreeCrtcInfo(crtc);
              }
            }
            XRRFreeOutputInfo(out);
          }
        }
        XRRFreeScreenResources(res);
      }
    }
    if (trap.sync() != Success) {
      origin_x_ = origin_y_ = 0;
      size = {DisplayWidth(dpy_, DefaultScreen(dpy_)), DisplayHeight(dpy_, DefaultScreen(dpy_))};
    }
    return size;
  }

  void create(int x, int y, int width, int height) override {
    open();
    width_ = width;
    height_ = height;
    XErrorTrap trap(dpy_);
    const int screen = DefaultScreen(dpy_);
    Visual* visual = DefaultVisual(dpy_, screen);

    XColor bg{};
    bg.red = static_cast<unsigned short>(BACKGROUND.r * 65535);
    bg.green = static_cast<unsigned short>(BACKGROUND.g * 65535);
    bg.blue = static_cast<unsigned short>(BACKGROUND.b * 65535);
    if (!XAllocColor(dpy_, DefaultColormap(dpy_, screen), &bg)) bg.pixel = BlackPixel(dpy_, screen);

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = bg.pixel;
    attrs.border_pixel = 0;
    attrs.event_mask = ExposureMask;
    // Coordinates are on the primary output, which need not start at the root's origin.
    win_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), origin_x_ + x, origin_y_ + y,
                         static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                         CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
    if (!win_) throw std::runtime_error("XCreateWindow failed");

    XWMHints* hints = XAllocWMHints();
    if (hints) {
      hints->flags = InputHint;
      hints->input = False;
      XSetWMHints(dpy_, win_, hints);
      XFree(hints);
    }
    XClassHint class_hint{const_cast<char*>(WINDOW_INSTANCE), const_cast<char*>(WINDOW_CLASS)};
    XSetClassHint(dpy_, win_, &class_hint);
    set_atom_property("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    const unsigned long opacity = OPACITY;
    XChangeProperty(dpy_, win_, XInternAtom(dpy_, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&opacity), 1);

    shape_window();
    surface_ = cairo_xlib_surface_create(dpy_, win_, visual, width, height);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error("cannot draw on the bar");
    make_font();
    XRaiseWindow(dpy_, win_);
    if (int code = trap.sync(); code != Success)
      throw std::runtime_error("X error " + std::to_string(code) + " while creating the bar");
  }

  void set_visible(bool visible) override {
    if (!win_) return;
    XErrorTrap trap(dpy_);
    if (visible) {
      // Kept above windows that were raised since: the window manager stacks its frames
      // over override-redirect windows it knows nothing of. Raising never moves the focus.
      if (!mapped_)
        XMapRaised(dpy_, win_);
      else
        XRaiseWindow(dpy_, win_);
    } else if (mapped_) {
      XUnmapWindow(dpy_, win_);
    }
    mapped_ = visible;
  }

  void paint(bool dot_on, const std::string& label) override {
    dot_on_ = dot_on;
    label_ = label;
    draw();
  }

  void run(int tick_ms, std::function<bool()> on_tick) override {
    if (!dpy_) throw std::runtime_error("the bar has no display");
    if (wake_fd_ < 0) throw std::runtime_error("the bar has no wake-up channel");
    const auto tick = std::chrono::milliseconds(tick_ms);
    const int fd = ConnectionNumber(dpy_);
    bool ticking = true;
    auto next = std::chrono::steady_clock::now() + tick;
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == Expose && ev.xexpose.window == win_ && ev.xexpose.count == 0) draw();
      }
      auto now = std::chrono::steady_clock::now();
      if (ticking && now >= next) {
        ticking = on_tick();
        next += tick;
        if (next <= now) next = now + tick;  // a stall skips ticks instead of bunching them
        continue;
      }
      timeval tv{};
      if (ticking) {
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next - now);
        tv = {static_cast<time_t>(wait.count() / 1000000),
              static_cast<suseconds_t>(wait.count() % 1000000)};
      }
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(fd, &fds);
      FD_SET(wake_fd_, &fds);
      // Without ticks nothing wakes the thread but the X connection and resume().
      const int n =
          select(std::max(fd, wake_fd_) + 1, &fds, nullptr, nullptr, ticking ? &tv : nullptr);
      if (n < 0 && errno != EINTR) throw std::runtime_error("waiting on the X connection failed");
      if (n > 0 && FD_ISSET(wake_fd_, &fds)) {
        eventfd_t count = 0;
        eventfd_read(wake_fd_, &count);
        if (!ticking) {
          ticking = true;
          next = std::chrono::steady_clock::now();
        }
      }
    }
  }

  void resume() override {
    if (wake_fd_ >= 0) eventfd_write(wake_fd_, 1);
  }

 private:
  void open() {
    if (dpy_) return;
    // Before any connection: another facility's thread may already use Xlib.
    init_x_threads();
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) throw std::runtime_error("cannot open the X display");
  }

  void set_atom_property(const char* property, const char* value) {
    Atom atom = XInternAtom(dpy_, value, False);
    XChangeProperty(dpy_, win_, XInternAtom(dpy_, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&atom), 1);
  }

  void shape_window() {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XShapeQueryExtension(dpy_, &event_base, &error_base) ||
        !XShapeQueryVersion(dpy_, &major, &minor))
      throw std::runtime_error("the X server has no shape extension");

    // Bounding shape: a rectangle with elliptic corners 22 x 22.
    Pixmap mask = XCreatePixmap(dpy_, win_, width_, height_, 1);
    GC gc = XCreateGC(dpy_, mask, 0, nullptr);
    XSetForeground(dpy_, gc, 0);
    XFillRectangle(dpy_, mask, gc, 0, 0, width_, height_);
    XSetForeground(dpy_, gc, 1);
    const int d = CORNER_DIAMETER, r = CORNER_DIAMETER / 2;
    XFillRectangle(dpy_, mask, gc, r, 0, width_ - d, height_);
    XFillRectangle(dpy_, mask, gc, 0, r, width_, height_ - d);
    XFillArc(dpy_, mask, gc, 0, 0, d, d, 0, 360 * 64);
    XFillArc(dpy_, mask, gc, width_ - d, 0, d, d, 0, 360 * 64);
    XFillArc(dpy_, mask, gc, 0, height_ - d, d, d, 0, 360 * 64);
    XFillArc(dpy_, mask, gc, width_ - d, height_ - d, d, d, 0, 360 * 64);
    XShapeCombineMask(dpy_, win_, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreeGC(dpy_, gc);
    XFreePixmap(dpy_, mask);

    // Input shape: empty, so the pointer falls through to the window beneath.
    if (major > 1 || (major == 1 && minor >= 1)) {
      XShapeCombineRectangles(dpy_, win_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
      XserverRegion empty = XFixesCreateRegion(dpy_, nullptr, 0);
      XFixesSetWindowShapeRegion(dpy_, win_, ShapeInput, 0, 0, empty);
      XFixesDestroyRegion(dpy_, empty);
    }
  }

  // The label font, sized so that its line is LABEL_LINE_PX high.
  void make_font() {
    font_ = pango_font_description_from_string(LABEL_FAMILIES);
    pango_font_description_set_weight(font_, static_cast<PangoWeight>(LABEL_WEIGHT));
    pango_font_description_set_absolute_size(font_, LABEL_LINE_PX * PANGO_SCALE);
    cairo_t* cr = cairo_create(surface_);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font_);
    pango_layout_set_text(layout, "A\u05d0", -1);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    cairo_destroy(cr);
    if (logical.height > 0)
      pango_font_description_set_absolute_size(font_, static_cast<double>(LABEL_LINE_PX) *
                                                          LABEL_LINE_PX * PANGO_SCALE *
                                                          PANGO_SCALE / logical.height);
  }

  void draw() {
    if (!surface_ || !mapped_) return;
    cairo_t* cr = cairo_create(surface_);
    cairo_push_group(cr);
    set_source(cr, BACKGROUND);
    cairo_paint(cr);

    const BarLayout at = bar_layout(width_, label_);
    const double cy = height_ / 2;
    set_source(cr, dot_on_ ? DOT_ON : DOT_OFF);
    cairo_arc(cr, at.dot_left + DOT_DIAMETER / 2, cy, DOT_DIAMETER / 2, 0, 2 * G_PI);
    cairo_fill(cr);

    // The label starts just beside the dot. Its reading order is the text's own (Pango takes
    // it from the first strong letter): Hebrew and Yiddish read right to left with their
    // points in place, English reads left to right.
    cairo_save(cr);
    cairo_rectangle(cr, at.label_left, 0, at.label_right - at.label_left, height_);
    cairo_clip(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font_);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, label_.c_str(), -1);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    set_source(cr, LABEL);
    const int x = at.label_from_right ? at.label_right - logical.width : at.label_left;
    cairo_move_to(cr, x - logical.x, (height_ - logical.height) / 2 - logical.y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);

    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    XFlush(dpy_);
  }

  const int wake_fd_;  // written by resume() from any thread
  Display* dpy_ = nullptr;
  Window win_ = 0;
  int origin_x_ = 0, origin_y_ = 0;
  int width_ = 0, height_ = 0;
  cairo_surface_t* surface_ = nullptr;
  PangoFontDescription* font_ = nullptr;
  bool mapped_ = false;
  bool dot_on_ = true;
  std::string label_;
};

}  // namespace

std::shared_ptr<OverlayWindow> make_overlay_window() {
  return std::make_shared<X11Overlay>();
}

}  // namespace tovalen
