/*
 * Answers keysym, keycode and key position questions from a client-side copy of the XKB map,
 * without a server round trip for each. The constructor loads the copy and refresh() replaces it
 * whole, so answers stay as they were at the last refresh until it is called again. Searches by
 * keysym or position walk the keycodes from the lowest to the highest, which settles the order
 * among equally good keys. Groups and levels count from 0 throughout.
 */
#include "platform/linux/x11_keymap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tovalen {

XkbKeymap::XkbKeymap(Display* dpy) : dpy_(dpy) {
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy_, &opcode, &event, &error, &major, &minor))
    throw std::runtime_error("the X server has no XKB extension");
  refresh();
}

XkbKeymap::~XkbKeymap() {
  if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
}

// The old map is freed only once the new one is in hand, so a failed fetch throws and leaves the
// earlier map usable. This keeps xkb_ non-null for every method after construction.
void XkbKeymap::refresh() {
  XkbDescPtr fresh = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (!fresh) throw std::runtime_error("could not read the keyboard mapping");
  XkbGetNames(dpy_, XkbKeyNamesMask, fresh);
  if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
  xkb_ = fresh;
}

std::vector<KeyCode> XkbKeymap::keycodes_of(KeySym sym, int group) const {
  std::vector<KeyCode> first_group, first_level, any_level;
  // The counter is an int because a KeyCode is one byte: with a highest keycode of 255 it would
  // wrap to 0 and the loop would never end.
  for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
    int groups = XkbKeyNumGroups(xkb_, kc);
    // Lower is better: 0 is the first level of `group`, 1 the first level of another group, 2 a
    // higher level, 3 not found. Each key keeps its best rank and so lands in one list at most: a
    // keysym at level 1 of the wanted group and level 0 of another gives 1.
    int rank = 3;
    for (int g = 0; g < groups; ++g) {
      int width = XkbKeyGroupWidth(xkb_, kc, g);
      for (int l = 0; l < width; ++l) {
        if (XkbKeySymEntry(xkb_, kc, l, g) != sym) continue;
        rank = std::min(rank, l > 0 ? 2 : (g == group ? 0 : 1));
      }
    }
    auto k = static_cast<KeyCode>(kc);
    if (rank == 0) first_group.push_back(k);
    if (rank == 1) first_level.push_back(k);
    if (rank == 2) any_level.push_back(k);
  }
  first_group.insert(first_group.end(), first_level.begin(), first_level.end());
  first_group.insert(first_group.end(), any_level.begin(), any_level.end());
  return first_group;
}

std::vector<KeyCode> XkbKeymap::unshifted_keycodes_of(KeySym sym, int group) const {
  std::vector<KeyCode> in_group, elsewhere;
  for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
    int groups = XkbKeyNumGroups(xkb_, kc);
    bool here = false, other = false;
    for (int g = 0; g < groups; ++g)
      if (XkbKeySymEntry(xkb_, kc, 0, g) == sym) (g == group ? here : other) = true;
    if (here)
      in_group.push_back(static_cast<KeyCode>(kc));
    else if (other)
      elsewhere.push_back(static_cast<KeyCode>(kc));
  }
  in_group.insert(in_group.end(), elsewhere.begin(), elsewhere.end());
  return in_group;
}

std::vector<KeyCode> XkbKeymap::all_keycodes_of(KeySym sym) const {
  return keycodes_of(sym, 0);
}

KeyCode XkbKeymap::keycode_at(const std::string& position) const {
  if (!xkb_->names || !xkb_->names->keys || position.empty()) return 0;
  for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc)
    if (position_of(static_cast<KeyCode>(kc)) == position) return static_cast<KeyCode>(kc);
  return 0;
}

std::string XkbKeymap::position_of(KeyCode kc) const {
  if (!xkb_->names || !xkb_->names->keys || kc < xkb_->min_key_code || kc > xkb_->max_key_code)
    return "";
  const char* n = xkb_->names->keys[kc].name;
  // A four-character name such as "AB04" fills the field and leaves no room for a terminating
  // zero, so the length must be bounded.
  return std::string(n, strnlen(n, XkbKeyNameLength));
}

std::vector<KeySym> XkbKeymap::keysyms_of(KeyCode kc) const {
  std::vector<KeySym> out;
  if (kc < xkb_->min_key_code || kc > xkb_->max_key_code) return out;
  int groups = XkbKeyNumGroups(xkb_, kc);
  for (int g = 0; g < groups; ++g)
    if (KeySym s = XkbKeySymEntry(xkb_, kc, 0, g); s != NoSymbol) out.push_back(s);
  for (int g = 0; g < groups; ++g) {
    int width = XkbKeyGroupWidth(xkb_, kc, g);
    for (int l = 1; l < width; ++l)
      if (KeySym s = XkbKeySymEntry(xkb_, kc, l, g); s != NoSymbol) out.push_back(s);
  }
  return out;
}

// Empty levels are skipped in keysyms_of(), so a key that has groups but only NoSymbol in them
// counts as spare.
bool XkbKeymap::has_keysyms(KeyCode kc) const {
  return !keysyms_of(kc).empty();
}

KeyCode XkbKeymap::spare_keycode() const {
  auto all = spare_keycodes();
  return all.empty() ? 0 : all.front();
}

std::vector<KeyCode> XkbKeymap::spare_keycodes() const {
  // From the top, where no physical key usually sits.
  std::vector<KeyCode> out;
  for (int kc = xkb_->max_key_code; kc >= xkb_->min_key_code; --kc)
    if (!has_keysyms(static_cast<KeyCode>(kc))) out.push_back(static_cast<KeyCode>(kc));
  return out;
}

KeyStroke XkbKeymap::stroke_of(KeySym sym, int group) const {
  KeyStroke shifted;
  for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
    const int groups = XkbKeyNumGroups(xkb_, kc);
    if (groups == 0) continue;
    // A key with fewer groups answers from its first one: group 1 on a key with a single group
    // reads group 0.
    const int g = group < groups ? group : 0;
    // An unshifted match wins at once, even over a shifted one remembered from a lower keycode.
    // Among shifted matches the lowest keycode is kept.
    if (XkbKeySymEntry(xkb_, kc, 0, g) == sym) return {static_cast<KeyCode>(kc), false};
    if (shifted.code || XkbKeyGroupWidth(xkb_, kc, g) < 2 || XkbKeySymEntry(xkb_, kc, 1, g) != sym)
      continue;
    // Only a second level that Shift alone reaches (not one behind Lock or a level-three key).
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb_, kc, g);
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& e = type->map[i];
      if (e.active && e.level == 1 && e.mods.mask == ShiftMask)
        shifted = {static_cast<KeyCode>(kc), true};
    }
  }
  return shifted;
}

}  // namespace tovalen
