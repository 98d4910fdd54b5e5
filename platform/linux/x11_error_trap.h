#pragma once
// Catches X protocol errors of one connection for the span of a scope. While any trap is
// alive, a process-wide handler records errors of trapped connections and passes every other
// connection's errors to the handler that was installed before (GDK's, say); the last trap
// to end puts that handler back. Xlib's default handler would end the process.
#include <X11/Xlib.h>

namespace tovalen {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* dpy);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far, then answers the first
  // error code seen on this connection since the trap began (or since the last clear), or
  // 0 (Success) when there was none.
  int sync();
  void clear();

 private:
  Display* dpy_;
};

// Makes Xlib safe for several threads; must come before the first connection is opened.
void init_x_threads();

}  // namespace tovalen
