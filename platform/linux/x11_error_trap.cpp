#include "platform/linux/x11_error_trap.h"

#include <map>
#include <mutex>

namespace tovalen {

namespace {

struct TrapRegistry {
  std::mutex mu;
  std::map<Display*, std::pair<int, int>> traps;  // connection -> (nesting, first error code)
  XErrorHandler previous = nullptr;
  int active = 0;
};

// Never destroyed: the handler stays installed for connections of other threads (a library's
// too) up to the process's last moment.
TrapRegistry& registry() {
  static TrapRegistry* r = new TrapRegistry;
  return *r;
}

int trap_handler(Display* dpy, XErrorEvent* ev) {
  XErrorHandler chain = nullptr;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.traps.find(dpy);
    if (it != r.traps.end()) {
      if (it->second.second == Success) it->second.second = ev->error_code;
      return 0;
    }
    chain = r.previous;
  }
  return chain ? chain(dpy, ev) : 0;
}

}  // namespace

void init_x_threads() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

XErrorTrap::XErrorTrap(Display* dpy) : dpy_(dpy) {
  // Requests sent before the trap must not have their errors counted here.
  XSync(dpy_, False);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto& slot = r.traps[dpy_];
  if (slot.first++ == 0) slot.second = Success;
  if (r.active++ == 0) r.previous = XSetErrorHandler(trap_handler);
}

XErrorTrap::~XErrorTrap() {
  XSync(dpy_, False);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.traps.find(dpy_);
  if (it != r.traps.end() && --it->second.first == 0) r.traps.erase(it);
  if (--r.active == 0) {
    XSetErrorHandler(r.previous);
    r.previous = nullptr;
  }
}

int XErrorTrap::sync() {
  XSync(dpy_, False);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.traps.find(dpy_);
  return it == r.traps.end() ? Success : it->second.second;
}

void XErrorTrap::clear() {
  XSync(dpy_, False);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.traps.find(dpy_);
  if (it != r.traps.end()) it->second.second = Success;
}

}  // namespace tovalen
