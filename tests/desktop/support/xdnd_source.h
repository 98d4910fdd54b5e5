#pragma once
// A drag source speaking XDND (version 5) on its own X connection, as a file manager would:
// enter, one position over the middle of the target window, then a drop whatever the target
// answered, with the dragged data served from the XdndSelection. Reports what the target said.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tovalen::apptest {

struct DropOutcome {
  bool aware = false;       // the window carries XdndAware
  bool status = false;      // an XdndStatus came back
  bool accepted = false;    // ... saying it would take the drop
  bool finished = false;    // an XdndFinished came back
  bool succeeded = false;   // ... saying the drop was used
  bool data_asked = false;  // the target asked for the dragged data
};

class XdndSource {
 public:
  XdndSource() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) throw std::runtime_error("no X display");
    src_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~XdndSource() {
    XDestroyWindow(dpy_, src_);
    XCloseDisplay(dpy_);
  }
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  // Drags `data` of MIME type `type` onto the middle of `target`.
  DropOutcome drop(Window target, const std::string& type, const std::string& data) {
    DropOutcome out;
    const Atom aware = atom("XdndAware"), selection = atom("XdndSelection"),
               mime = atom(type.c_str());
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* prop = nullptr;
    if (XGetWindowProperty(dpy_, target, aware, 0, 1, False, AnyPropertyType, &actual, &format, &n,
                           &after, &prop) == Success &&
        actual != None)
      out.aware = true;
    if (prop) XFree(prop);
    if (!out.aware) return out;

    XSetSelectionOwner(dpy_, selection, src_, CurrentTime);
    int x = 0, y = 0;
    Window child = 0, root = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(dpy_, target, &root, &x, &y, &width, &height, &border, &depth);
    XTranslateCoordinates(dpy_, target, root, static_cast<int>(width / 2),
                          static_cast<int>(height / 2), &x, &y, &child);

    send(target, "XdndEnter", {static_cast<long>(src_), 5L << 24, static_cast<long>(mime), 0, 0});
    send(target, "XdndPosition",
         {static_cast<long>(src_), 0, (static_cast<long>(x) << 16) | y, CurrentTime,
          static_cast<long>(atom("XdndActionCopy"))});
    serve_until(out, data, mime, [&] { return out.status; });
    // Dropped even when refused: a careless source must not get through either.
    send(target, "XdndDrop", {static_cast<long>(src_), 0, CurrentTime, 0, 0});
    serve_until(out, data, mime, [&] { return out.finished; });
    return out;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

  void send(Window target, const char* message, std::initializer_list<long> l) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = atom(message);
    ev.xclient.format = 32;
    int i = 0;
    for (long v : l) ev.xclient.data.l[i++] = v;
    XSendEvent(dpy_, target, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

  // Answers the target's events until `done` holds; the bound only ends a broken run.
  void serve_until(DropOutcome& out, const std::string& data, Atom mime,
                   const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
      if (!XPending(dpy_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndStatus")) {
        out.status = true;
        out.accepted = (ev.xclient.data.l[1] & 1) != 0;
      } else if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndFinished")) {
        out.finished = true;
        out.succeeded = (ev.xclient.data.l[1] & 1) != 0;
      } else if (ev.type == SelectionRequest) {
        out.data_asked = true;
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.time = req.time;
        reply.xselection.property = None;
        if (req.target == mime && req.property != None) {
          XChangeProperty(dpy_, req.requestor, req.property, mime, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
          reply.xselection.property = req.property;
        }
        XSendEvent(dpy_, req.requestor, False, NoEventMask, &reply);
        XFlush(dpy_);
      }
    }
  }

  Display* dpy_;
  Window src_ = 0;
};

}  // namespace tovalen::apptest
