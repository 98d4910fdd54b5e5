/*
 * Keeps a bitmap of the held keys current by applying raw XInput2 events to it, starting from a
 * state read from the server. watch() subscribes and then fills the bitmap; from then on each
 * event read from the connection must be handed to take(), which changes single bits or, after a
 * device change, has the whole bitmap read again. The constructor must succeed first, because
 * take() recognises the stream's events by the extension opcode found there.
 */
#include "platform/linux/x11_key_state.h"

#include <X11/extensions/XInput2.h>

#include <stdexcept>
#include <string>

#include "platform/linux/x11_error_trap.h"

namespace tovalen {

XKeyState::XKeyState(Display* dpy) : dpy_(dpy) {
  int ev = 0, err = 0;
  if (!XQueryExtension(dpy_, "XInputExtension", &opcode_, &ev, &err))
    throw std::runtime_error("the X server has no XInput extension");
  // From 2.1 on, raw events reach the root window's clients whatever grab is active.
  int major = 2, minor = 2;
  if (XIQueryVersion(dpy_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    throw std::runtime_error("the X server lacks XInput 2.2");
}

void XKeyState::select(bool on) {
  // The keys come from the master keyboards, whose state XQueryKeymap answers; the hierarchy
  // is announced only to those who ask for every device.
  unsigned char keys[XIMaskLen(XI_LASTEVENT)] = {};
  unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(keys, XI_RawKeyPress);
    XISetMask(keys, XI_RawKeyRelease);
    XISetMask(hierarchy, XI_HierarchyChanged);
  }
  // With `on` false both masks stay all zero, and selecting an empty mask ends the earlier
  // selection.
  XIEventMask masks[2] = {{XIAllMasterDevices, static_cast<int>(sizeof keys), keys},
                          {XIAllDevices, static_cast<int>(sizeof hierarchy), hierarchy}};
  XErrorTrap trap(dpy_);
  XISelectEvents(dpy_, DefaultRootWindow(dpy_), masks, 2);
  if (int code = trap.sync())
    throw std::runtime_error("cannot watch raw key events (X error " + std::to_string(code) + ")");
}

void XKeyState::watch() {
  if (watching_) return;
  // Subscribe before reading: a key that changes in between still arrives as an event, while the
  // other order would lose it.
  select(true);
  watching_ = true;
  reread();
}

void XKeyState::unwatch() {
  if (!watching_) return;
  // Cleared first, so that take() swallows events still queued even if select() throws.
  watching_ = false;
  select(false);
}

void XKeyState::reread() {
  XQueryKeymap(dpy_, keys_.data());
}

bool XKeyState::take(XEvent& e) {
  XGenericEventCookie* cookie = &e.xcookie;
  if (cookie->type != GenericEvent || cookie->extension != opcode_) return false;
  if (!watching_) return true;  // still in flight when the stream stopped
  if (!XGetEventData(dpy_, cookie)) return true;
  if (cookie->evtype == XI_HierarchyChanged) {
    XFreeEventData(dpy_, cookie);
    reread();
    return true;
  }
  if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    const int kc = raw->detail;
    if (kc > 0 && kc < 256) {
      // Eight keycodes to a byte, lowest bit first: keycode 38 is bit 6 of byte 4.
      const char bit = static_cast<char>(1 << (kc % 8));
      if (cookie->evtype == XI_RawKeyPress)
        keys_[kc / 8] |= bit;
      else
        keys_[kc / 8] &= static_cast<char>(~bit);
    }
  }
  XFreeEventData(dpy_, cookie);
  return true;
}

}  // namespace tovalen
