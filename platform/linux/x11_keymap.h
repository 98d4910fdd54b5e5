#pragma once
// The keyboard mapping of one X connection as XKB describes it: which keycodes carry a
// keysym in which group and level, and the names of the physical key positions.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace tovalen {

// A key to press for a keysym, with or without Shift.
struct KeyStroke {
  KeyCode code = 0;  // 0: no key types it
  bool shift = false;
};

class XkbKeymap {
 public:
  // Fetches the mapping; throws std::runtime_error when the server has no XKB.
  explicit XkbKeymap(Display* dpy);
  ~XkbKeymap();
  XkbKeymap(const XkbKeymap&) = delete;
  XkbKeymap& operator=(const XkbKeymap&) = delete;

  void refresh();

  // Keycodes that carry `sym`, best first: at the first level of `group`, then at the first
  // level of any group, then at any level.
  std::vector<KeyCode> keycodes_of(KeySym sym, int group) const;
  // Keycodes that give `sym` without a shift level: at the first level of `group` first, then
  // at the first level of any group.
  std::vector<KeyCode> unshifted_keycodes_of(KeySym sym, int group) const;
  // Keycodes carrying `sym` anywhere (for key state: any of them counts).
  std::vector<KeyCode> all_keycodes_of(KeySym sym) const;
  // The keycode at an XKB key position ("AB04"), or 0.
  KeyCode keycode_at(const std::string& position) const;
  std::string position_of(KeyCode kc) const;
  // Keysyms of a keycode: first level of group 1, first levels of the other groups, then
  // every other level.
  std::vector<KeySym> keysyms_of(KeyCode kc) const;
  // A keycode without any keysym, for a temporary mapping; 0 when there is none.
  KeyCode spare_keycode() const;
  // Every keycode without keysyms, from the top.
  std::vector<KeyCode> spare_keycodes() const;
  // The key that types `sym` in `group`: at its first level, or at the level Shift reaches.
  KeyStroke stroke_of(KeySym sym, int group) const;
  bool has_keysyms(KeyCode kc) const;

 private:
  Display* dpy_;
  XkbDescPtr xkb_ = nullptr;
};

}  // namespace tovalen
