// The keyboard facility on X11: key state followed from XInput2 raw key events, keys sent with
// XTest, the next combination captured from raw key events too, and the hot-key probe as a
// passive grab. Each object has its own connection; a capture opens one of its own for its wait.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "base/environment.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"
#include "platform/linux/keynames_x11.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_key_state.h"
#include "platform/linux/x11_keymap.h"

namespace tovalen {

namespace {

// A spare keycode that stands in for a letter the layout lacks keeps that letter this long
// after the last key sent through it: the receiving program translates the keycode with
// the mapping it fetches when it handles the event, which may be a little later.
constexpr auto REMAP_HOLD = std::chrono::milliseconds(500);
// A key sent while the user still holds a modifier that is not part of it reaches the program
// as another combination (a paste as ctrl+alt+v, a backspace as ctrl+backspace): the user may
// keep the modifiers of a shortcut down a little after letting go of its letter. Sending waits
// this long at most for them to be let go.
constexpr auto MODIFIER_RELEASE_WAIT = std::chrono::seconds(2);
constexpr auto MODIFIER_POLL = std::chrono::milliseconds(5);

Display* open_display() {
  init_x_threads();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    throw KeyboardError("keyboard: cannot open the X display \"" + env_var("DISPLAY").value_or("") +
                        "\"");
  }
  return d;
}

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The canonical names of a combo to send; an unknown or empty part fails the whole combo.
std::vector<std::string> keys_to_send(const std::string& combo) {
  std::vector<std::string> keys;
  for (const std::string& part : split_combo(combo)) {
    if (part.empty()) throw KeyboardError("empty key name in \"" + combo + "\"");
    std::string c = canonical_key_name(part);
    if (c.empty()) throw KeyboardError("unknown key name: \"" + part + "\"");
    keys.push_back(c);
  }
  return keys;
}

std::string key_name_of_keycode(const XkbKeymap& map, KeyCode kc) {
  for (KeySym s : map.keysyms_of(kc))
    if (auto n = key_name_of_keysym(s); !n.empty()) return n;
  return key_at_position(map.position_of(kc));
}

// Keycodes whose state answers for a canonical name: those carrying its keysyms anywhere,
// else (a letter or digit under a layout without it) the key at its US position.
std::vector<KeyCode> state_keycodes(const XkbKeymap& map, const std::string& canonical) {
  std::vector<KeyCode> out;
  for (KeySym s : keysyms_of_key(canonical))
    for (KeyCode kc : map.all_keycodes_of(s)) out.push_back(kc);
  if (out.empty())
    if (KeyCode kc = map.keycode_at(key_position_of(canonical))) out.push_back(kc);
  return out;
}

using KeyBits = std::array<char, 32>;

bool bit_set(const char keys[32], KeyCode kc) {
  return keys[kc / 8] & (1 << (kc % 8));
}

class X11Keyboard;

// The key state of one moment; names are resolved through the keyboard's cached keycodes.
class X11KeySnapshot : public KeySnapshot {
 public:
  X11KeySnapshot(X11Keyboard& kb, const KeyBits& keys) : kb_(kb), keys_(keys) {}
  bool is_down(const std::string& name) const override;

 private:
  X11Keyboard& kb_;
  KeyBits keys_;
};

class X11Keyboard : public Keyboard {
 public:
  X11Keyboard() : dpy_(open_display()) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(dpy_.get(), &opcode, &xkb_event_, &error, &major, &minor))
      throw KeyboardError("keyboard: the X server has no XKB extension");
    int ev = 0, err = 0;
    if (!XTestQueryExtension(dpy_.get(), &ev, &err, &major, &minor))
      throw KeyboardError("keyboard: the X server has no XTEST extension");
    unsigned mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(dpy_.get(), XkbUseCoreKbd, mask, mask);
    map_ = std::make_unique<XkbKeymap>(dpy_.get());
    state_ = std::make_unique<XKeyState>(dpy_.get());
  }

  ~X11Keyboard() override {
    std::lock_guard lock(mu_);
    try {
      restore_remap(true);
    } catch (...) {
    }
  }

  // Exact: one round trip brings every key event the server had made before the question.
  bool is_down(const std::string& name) override {
    std::lock_guard lock(mu_);
    state_->watch();
    XSync(dpy_.get(), False);
    take_events();
    restore_remap(false);
    return down_in(state_->keys().data(), name);
  }

  // The state as the events that have arrived tell it: no round trip, which is what lets the
  // listener poll at little cost. An event still on its way is seen at the next poll.
  std::unique_ptr<KeySnapshot> snapshot() override {
    std::lock_guard lock(mu_);
    state_->watch();
    // Right after a wait that ended with nothing on the connection, reading it again would
    // only cost the listener a system call per poll.
    if (!caught_up_) XEventsQueued(dpy_.get(), QueuedAfterReading);
    caught_up_ = false;
    take_events();
    restore_remap(false);
    return std::make_unique<X11KeySnapshot>(*this, state_->keys());
  }

  // Sleeps on the connection instead of beside it: the key events are taken as they come, and
  // an idle listener costs one system call per poll.
  void wait(double seconds) override { wait_on_connection(seconds, false); }

  // The same wait, ended by the first events to arrive.
  void wait_for_key_event(double, double longest) override { wait_on_connection(longest, true); }

  // While nobody asks, the events would pile up unread on the connection.
  void stop_watching() override {
    std::lock_guard lock(mu_);
    state_->unwatch();
    XSync(dpy_.get(), False);
    take_events();
  }

  // Whether `name` is down in `keys`.
  bool down_at(const KeyBits& keys, const std::string& name) {
    std::lock_guard lock(mu_);
    return down_in(keys.data(), name);
  }

  void type_text(const std::string& text) override {
    const std::vector<KeySym> syms = keysyms_of_text(text);
    if (syms.empty()) return;
    // A character typed while a modifier is held would reach the program as a shortcut.
    wait_other_modifiers_up({});
    std::unique_lock lock(mu_);
    XSync(dpy_.get(), False);
    take_events();
    XkbStateRec state{};
    XkbGetState(dpy_.get(), XkbUseCoreKbd, &state);
    const KeyStroke shift = map_->stroke_of(XK_Shift_L, state.group);
    for (std::size_t at = 0; at < syms.size();) {
      // Keycodes lent before may be read by a program only now: they change only once their
      // hold is over.
      restore_remap_waiting(lock);
      const std::vector<KeyCode> spares = map_->spare_keycodes();
      // The longest run whose missing characters fit on the spare keycodes.
      std::vector<std::pair<KeySym, KeyCode>> lent;
      std::size_t end = at;
      for (; end < syms.size(); ++end) {
        const KeySym sym = syms[end];
        if (map_->stroke_of(sym, state.group).code ||
            std::any_of(lent.begin(), lent.end(), [&](const auto& l) { return l.first == sym; }))
          continue;
        if (lent.size() == spares.size()) break;
        lent.emplace_back(sym, spares[lent.size()]);
      }
      if (end == at) throw KeyboardError("keyboard: no spare keycode to type with");
      lend(lent);
      XErrorTrap trap(dpy_.get());
      for (std::size_t i = at; i < end; ++i) {
        const KeyStroke k = map_->stroke_of(syms[i], state.group);
        if (!k.code || (k.shift && !shift.code))
          throw KeyboardError("keyboard: no key types this character");
        if (k.shift) XTestFakeKeyEvent(dpy_.get(), shift.code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_.get(), k.code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_.get(), k.code, False, CurrentTime);
        if (k.shift) XTestFakeKeyEvent(dpy_.get(), shift.code, False, CurrentTime);
      }
      if (int code = trap.sync())
        throw KeyboardError("keyboard: typing failed (X error " + std::to_string(code) + ")");
      if (!lent.empty()) remap_until_ = std::chrono::steady_clock::now() + REMAP_HOLD;
      at = end;
    }
  }

  std::vector<std::string> focused_app() override {
    std::lock_guard lock(mu_);
    Display* d = dpy_.get();
    XErrorTrap trap(d);  // the window may go away while we look
    Window w = None;
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    const Window root = DefaultRootWindow(d);
    // The focus may sit on a child of the program's top-level window, which holds WM_CLASS.
    while (w != None && w != PointerRoot && w != root) {
      XClassHint hint{};
      if (XGetClassHint(d, w, &hint)) {
        std::vector<std::string> names;
        for (const char* n : {hint.res_name, hint.res_class})
          if (n && *n) names.emplace_back(n);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return names;
      }
      Window parent = None, r = None, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, w, &r, &parent, &children, &count)) break;
      if (children) XFree(children);
      w = parent;
    }
    return {};
  }

  bool focus_is_ours() override {
    std::lock_guard lock(mu_);
    Display* d = dpy_.get();
    XErrorTrap trap(d);  // the window may go away while we look
    Window w = None;
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    const Window root = DefaultRootWindow(d);
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    // The focus may sit on a child of the top-level window, which carries the process id.
    while (w != None && w != PointerRoot && w != root) {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                             &data) == Success &&
          data) {
        const bool found = type == XA_CARDINAL && format == 32 && n == 1;
        const unsigned long pid = found ? *reinterpret_cast<unsigned long*>(data) : 0;
        XFree(data);
        if (found) return pid == static_cast<unsigned long>(getpid());
      }
      Window parent = None, r = None, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, w, &r, &parent, &children, &count)) break;
      if (children) XFree(children);
      w = parent;
    }
    return false;
  }

  void send(const std::string& combo) override {
    auto parts = keys_to_send(combo);
    wait_other_modifiers_up(parts);
    std::lock_guard lock(mu_);
    XSync(dpy_.get(), False);
    take_events();
    std::vector<KeyCode> codes;
    for (const auto& p : parts) codes.push_back(keycode_to_send(p));
    {
      XErrorTrap trap(dpy_.get());
      for (KeyCode kc : codes) XTestFakeKeyEvent(dpy_.get(), kc, True, CurrentTime);
      for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(dpy_.get(), *it, False, CurrentTime);
      if (int code = trap.sync())
        throw KeyboardError("keyboard: sending \"" + combo + "\" failed (X error " +
                            std::to_string(code) + ")");
    }
    for (const auto& [kc, sym] : remapped_)
      if (std::find(codes.begin(), codes.end(), kc) != codes.end())
        remap_until_ = std::chrono::steady_clock::now() + REMAP_HOLD;
  }

  std::string wait_combo() override {
    DisplayPtr d(open_display());
    int xi_opcode = 0, ev = 0, err = 0;
    if (!XQueryExtension(d.get(), "XInputExtension", &xi_opcode, &ev, &err))
      throw KeyboardError("keyboard: the X server has no XInput extension");
    int major = 2, minor = 2;
    if (XIQueryVersion(d.get(), &major, &minor) != Success)
      throw KeyboardError("keyboard: the X server lacks XInput 2");
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    {
      XErrorTrap trap(d.get());
      XISelectEvents(d.get(), DefaultRootWindow(d.get()), &mask, 1);
      if (int code = trap.sync())
        throw KeyboardError("keyboard: cannot watch raw key events (X error " +
                            std::to_string(code) + ")");
    }
    // Keys already held when the wait begins still count as modifiers of the combination.
    std::set<KeyCode> down;
    char keys[32] = {};
    XQueryKeymap(d.get(), keys);
    for (int kc = 8; kc < 256; ++kc)
      if (bit_set(keys, static_cast<KeyCode>(kc))) down.insert(static_cast<KeyCode>(kc));
    XkbKeymap map(d.get());
    int fd = ConnectionNumber(d.get());
    for (;;) {
      while (!XPending(d.get())) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, -1);
      }
      XEvent e;
      XNextEvent(d.get(), &e);
      XGenericEventCookie* cookie = &e.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode ||
          !XGetEventData(d.get(), cookie))
        continue;
      auto* raw = static_cast<XIRawEvent*>(cookie->data);
      auto kc = static_cast<KeyCode>(raw->detail);
      bool press = cookie->evtype == XI_RawKeyPress;
      bool repeat = raw->flags & XIKeyRepeat;
      XFreeEventData(d.get(), cookie);
      if (!press) {
        down.erase(kc);
        continue;
      }
      down.insert(kc);
      if (repeat) continue;
      map.refresh();  // the layout may have changed since the wait began
      std::string key = key_name_of_keycode(map, kc);
      if (key.empty() || is_modifier_key(key)) continue;
      bool m[4] = {};
      for (KeyCode held : down) {
        std::string n = key_name_of_keycode(map, held);
        if (n == "ctrl") m[0] = true;
        if (n == "alt") m[1] = true;
        if (n == "shift") m[2] = true;
        if (n == "win") m[3] = true;
      }
      return compose_combo(m[0], m[1], m[2], m[3], key);
    }
  }

  bool try_hotkey(const std::vector<std::string>& modifiers, const std::string& key) override {
    const std::string name = canonical_key_name(key);
    if (name.empty() || is_modifier_key(name))
      throw KeyboardError("keyboard: no hot key for \"" + key + "\"");
    // Only the plain modifiers are probed, not their variants with Caps Lock or Num Lock.
    unsigned xmods = 0;
    for (const std::string& m : modifiers) {
      const unsigned mask = x_mod_of_modifier(canonical_key_name(m));
      if (!mask) throw KeyboardError("keyboard: no modifier \"" + m + "\"");
      xmods |= mask;
    }
    std::lock_guard lock(mu_);
    XSync(dpy_.get(), False);
    take_events();
    auto codes = state_keycodes(*map_, name);
    if (codes.empty()) throw KeyboardError("keyboard: no keycode for \"" + name + "\"");
    Window root = DefaultRootWindow(dpy_.get());
    XErrorTrap trap(dpy_.get());
    XGrabKey(dpy_.get(), codes.front(), xmods, root, False, GrabModeAsync, GrabModeAsync);
    int code = trap.sync();
    if (code == BadAccess) return false;
    if (code != Success)
      throw KeyboardError("keyboard: XGrabKey failed (X error " + std::to_string(code) + ")");
    XUngrabKey(dpy_.get(), codes.front(), xmods, root);
    trap.sync();
    return true;
  }

 private:
  void wait_on_connection(double seconds, bool until_events) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const int fd = ConnectionNumber(dpy_.get());
    for (;;) {
      {
        std::lock_guard lock(mu_);
        caught_up_ = false;
        if (!state_->watching()) break;
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) break;
      std::lock_guard lock(mu_);
      if (ready == 0) {
        caught_up_ = true;
        return;
      }
      XEventsQueued(dpy_.get(), QueuedAfterReading);
      take_events();
      if (until_events && ready > 0) return;
    }
    std::this_thread::sleep_until(end);
  }

  // Waits (bounded) until no modifier outside `parts` is down; the lock is not held meanwhile.
  void wait_other_modifiers_up(const std::vector<std::string>& parts) {
    std::vector<std::string> others;
    for (std::string_view m : MODIFIER_ORDER)
      if (std::find(parts.begin(), parts.end(), m) == parts.end()) others.emplace_back(m);
    const auto end = std::chrono::steady_clock::now() + MODIFIER_RELEASE_WAIT;
    for (;;) {
      bool held = false;
      {
        std::lock_guard lock(mu_);
        char keys[32] = {};
        XQueryKeymap(dpy_.get(), keys);
        take_events();
        for (const std::string& m : others) held = held || down_in(keys, m);
      }
      if (!held || std::chrono::steady_clock::now() >= end) return;
      std::this_thread::sleep_for(MODIFIER_POLL);
    }
  }

  // Whether `name` is down in `keys` (one bit per keycode); its keycodes are worked out once
  // per mapping. The caller holds the lock.
  bool down_in(const char keys[32], const std::string& name) {
    auto it = state_codes_.find(name);
    if (it == state_codes_.end()) {
      std::optional<std::vector<KeyCode>> codes;
      if (std::string c = canonical_key_name(name); !c.empty()) codes = state_keycodes(*map_, c);
      it = state_codes_.emplace(name, std::move(codes)).first;
    }
    if (!it->second) throw KeyboardError("unknown key name: \"" + name + "\"");
    for (KeyCode kc : *it->second)
      if (bit_set(keys, kc)) return true;
    return false;
  }

  // Takes the events read so far: key events into the key state, layout changes as a re-read
  // mapping (and key state, as a new keyboard may have come with them). Callers that need
  // everything the server had sent make a round trip first.
  void take_events() {
    bool stale = false;
    while (XEventsQueued(dpy_.get(), QueuedAlready) > 0) {
      XEvent e;
      XNextEvent(dpy_.get(), &e);
      if (state_->take(e)) continue;
      if (e.type == xkb_event_ || e.type == MappingNotify) stale = true;
    }
    if (!stale) return;
    reload_map();
    if (state_->watching()) state_->reread();
  }

  void reload_map() {
    map_->refresh();
    state_codes_.clear();
  }

  // A key that gives the name's keysym without a shift level; a letter the layout lacks there
  // (a Hebrew layout has "V" only on the shifted level of the V key) gets a spare keycode.
  KeyCode keycode_to_send(const std::string& canonical) {
    auto syms = keysyms_of_key(canonical);
    if (syms.empty()) throw KeyboardError("keyboard: unknown key name \"" + canonical + "\"");
    XkbStateRec state{};
    XkbGetState(dpy_.get(), XkbUseCoreKbd, &state);
    auto codes = map_->unshifted_keycodes_of(syms.front(), state.group);
    if (!codes.empty()) return codes.front();
    if (key_position_of(canonical).empty())
      throw KeyboardError("keyboard: no key for \"" + canonical + "\" in this layout");
    return remap_spare(syms);
  }

  // Lends a keycode without keysyms the letter the layout lacks (a Hebrew-only layout has no
  // "v" for the paste shortcut).
  KeyCode remap_spare(std::vector<KeySym> syms) {
    restore_remap(true);
    KeyCode kc = map_->spare_keycode();
    if (!kc)
      throw KeyboardError("keyboard: no spare keycode to map \"" + key_name_of_keysym(syms[0]) +
                          "\" to");
    syms.resize(2, NoSymbol);
    map_keycode(kc, syms);
    remapped_.emplace_back(kc, syms[0]);
    remap_until_ = std::chrono::steady_clock::now() + REMAP_HOLD;
    reload_map();
    return kc;
  }

  // Lends each keysym its spare keycode (on both levels, so Shift changes nothing).
  void lend(const std::vector<std::pair<KeySym, KeyCode>>& lent) {
    if (lent.empty()) return;
    for (const auto& [sym, kc] : lent) {
      map_keycode(kc, {sym, sym});
      remapped_.emplace_back(kc, sym);
    }
    reload_map();
  }

  void map_keycode(KeyCode kc, std::vector<KeySym> syms) {
    XErrorTrap trap(dpy_.get());
    XChangeKeyboardMapping(dpy_.get(), kc, static_cast<int>(syms.size()), syms.data(), 1);
    if (int code = trap.sync())
      throw KeyboardError("keyboard: cannot remap a spare keycode (X error " +
                          std::to_string(code) + ")");
  }

  // Gives the lent keycodes back once the programs have had the time to read keys sent
  // through them; waits for that moment without holding the lock.
  void restore_remap_waiting(std::unique_lock<std::mutex>& lock) {
    if (remapped_.empty()) return;
    const auto until = remap_until_;
    lock.unlock();
    std::this_thread::sleep_until(until);
    lock.lock();
    restore_remap(true);
  }

  void restore_remap(bool now) {
    if (remapped_.empty() || (!now && std::chrono::steady_clock::now() < remap_until_)) return;
    const auto lent = std::move(remapped_);
    remapped_.clear();
    reload_map();
    {
      XErrorTrap trap(dpy_.get());
      for (const auto& [kc, sym] : lent) {
        // A new layout loaded meanwhile replaced our entry; leave its keycode alone then.
        auto syms = map_->keysyms_of(kc);
        if (syms.empty() || syms.front() != sym) continue;
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(dpy_.get(), kc, 1, &none, 1);
      }
      trap.sync();
    }
    reload_map();
  }

  std::mutex mu_;
  bool caught_up_ = false;  // the last wait ended with nothing unread on the connection
  DisplayPtr dpy_;
  int xkb_event_ = 0;
  std::unique_ptr<XkbKeymap> map_;
  std::unique_ptr<XKeyState> state_;
  // Key-name answers of the current mapping: the keycodes, or none for an unknown name.
  std::unordered_map<std::string, std::optional<std::vector<KeyCode>>> state_codes_;
  // Keycodes lent to keysyms the layout lacks, each with its keysym.
  std::vector<std::pair<KeyCode, KeySym>> remapped_;
  std::chrono::steady_clock::time_point remap_until_{};
};

bool X11KeySnapshot::is_down(const std::string& name) const {
  return kb_.down_at(keys_, name);
}

}  // namespace

std::shared_ptr<Keyboard> make_keyboard() {
  try {
    return std::make_shared<X11Keyboard>();
  } catch (const KeyboardError&) {
    throw;
  } catch (const std::exception& e) {
    throw KeyboardError(std::string("keyboard: ") + e.what());
  }
}

}  // namespace tovalen
