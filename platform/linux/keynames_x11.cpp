/*
 * Translates between canonical key names, X keysyms, US key positions and modifier masks, and
 * turns text into the keysyms that type it. Letters, digits and function keys are computed from
 * contiguous keysym ranges; the remaining names share one table, which keysyms_of_key reads by
 * name and key_name_of_keysym by keysym. Position lookups use two arrays in the same two
 * directions.
 */
#include "platform/linux/keynames_x11.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/utf8.h"
#include "platform/key_names.h"

namespace tovalen {

namespace {

// Constant tables without destructors: the listener may still ask about keys while the
// process ends.
struct NamedKey {
  const char* name;
  KeySym syms[4];  // NoSymbol past the last
};

// Order within a row matters: syms_of keeps it, so the left-hand modifier and the main Return key
// come first.
constexpr NamedKey NAMED_KEYS[] = {
    {"ctrl", {XK_Control_L, XK_Control_R}},
    {"alt", {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R}},
    {"shift", {XK_Shift_L, XK_Shift_R}},
    {"win", {XK_Super_L, XK_Super_R}},
    {"space", {XK_space}},
    {"enter", {XK_Return, XK_KP_Enter}},
    {"tab", {XK_Tab, XK_ISO_Left_Tab}},
    {"esc", {XK_Escape}},
    {"backspace", {XK_BackSpace}},
    {"up", {XK_Up}},
    {"down", {XK_Down}},
    {"left", {XK_Left}},
    {"right", {XK_Right}},
    {"insert", {XK_Insert}},
    {"delete", {XK_Delete}},
    {"home", {XK_Home}},
    {"end", {XK_End}},
    {"pageup", {XK_Prior}},
    {"pagedown", {XK_Next}},
};

std::vector<KeySym> syms_of(const NamedKey& k) {
  std::vector<KeySym> out;
  for (KeySym s : k.syms)
    if (s != NoSymbol) out.push_back(s);
  return out;
}

// US-layout positions of the letters a..z and of the digits 0..9.
constexpr std::array<const char*, 26> LETTER_POS = {
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",
    "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",
    "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
// Indexed by the digit's value, not by its place on the row: 0 sits after 9 on the keyboard, so
// entry 0 is AE10.
constexpr std::array<const char*, 10> DIGIT_POS = {"AE10", "AE01", "AE02", "AE03", "AE04",
                                                   "AE05", "AE06", "AE07", "AE08", "AE09"};

bool is_letter_or_digit(const std::string& s) {
  return s.size() == 1 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= '0' && s[0] <= '9'));
}

// 1..12 from a canonical "f1".."f12"; else 0.
int function_number(const std::string& s) {
  // A lone "f" is the letter, hence the size test. Comparing with the canonical form comes before
  // stoi, which would throw on a tail that does not start with a number.
  if (s.size() < 2 || s[0] != 'f' || canonical_key_name(s) != s) return 0;
  return std::stoi(s.substr(1));
}

}  // namespace

std::vector<KeySym> keysyms_of_key(const std::string& canonical) {
  if (is_letter_or_digit(canonical)) {
    char c = canonical[0];
    if (c >= '0' && c <= '9') return {static_cast<KeySym>(XK_0 + (c - '0'))};
    // Lower case first, so "c" gives XK_c and then XK_C.
    return {static_cast<KeySym>(XK_a + (c - 'a')), static_cast<KeySym>(XK_A + (c - 'a'))};
  }
  if (int n = function_number(canonical)) return {static_cast<KeySym>(XK_F1 + (n - 1))};
  for (const NamedKey& k : NAMED_KEYS)
    if (canonical == k.name) return syms_of(k);
  return {};
}

std::string key_name_of_keysym(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return std::string(1, static_cast<char>('a' + (sym - XK_a)));
  // Both cases give the lower-case name, so Shift or Caps Lock does not change which key is
  // reported.
  if (sym >= XK_A && sym <= XK_Z) return std::string(1, static_cast<char>('a' + (sym - XK_A)));
  if (sym >= XK_0 && sym <= XK_9) return std::string(1, static_cast<char>('0' + (sym - XK_0)));
  if (sym >= XK_F1 && sym <= XK_F12) return "f" + std::to_string(sym - XK_F1 + 1);
  for (const NamedKey& k : NAMED_KEYS)
    if (std::find(std::begin(k.syms), std::end(k.syms), sym) != std::end(k.syms)) return k.name;
  return "";
}

std::string key_position_of(const std::string& canonical) {
  if (!is_letter_or_digit(canonical)) return "";
  char c = canonical[0];
  // Letters sort above digits in ASCII, so one comparison picks the table once the guard has
  // passed: "v" reads LETTER_POS[21], "AB04".
  return c >= 'a' ? LETTER_POS[c - 'a'] : DIGIT_POS[c - '0'];
}

std::string key_at_position(const std::string& xkb_key_name) {
  for (std::size_t i = 0; i < LETTER_POS.size(); ++i)
    if (xkb_key_name == LETTER_POS[i]) return std::string(1, static_cast<char>('a' + i));
  for (std::size_t i = 0; i < DIGIT_POS.size(); ++i)
    if (xkb_key_name == DIGIT_POS[i]) return std::string(1, static_cast<char>('0' + i));
  return "";
}

// Alt as Mod1 and Super as Mod4 are the usual assignments, fixed here rather than read from the
// server's modifier map.
unsigned x_mod_of_modifier(const std::string& canonical) {
  if (canonical == "ctrl") return ControlMask;
  if (canonical == "alt") return Mod1Mask;
  if (canonical == "shift") return ShiftMask;
  if (canonical == "win") return Mod4Mask;
  return 0;
}

KeySym keysym_of_code_point(char32_t cp) {
  if (cp == U'\n') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  // Rejects control characters, surrogates and values beyond Unicode. Line break and tab lie below
  // 0x20, so they must be handled before this test.
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000))
    return NoSymbol;
  if (cp < 0x100) return cp;  // Latin-1 keysyms are the code points themselves
  // Unicode keysyms are the code point with bit 24 set: U+05D0 becomes 0x010005D0.
  return 0x01000000 | cp;
}

std::vector<KeySym> keysyms_of_text(const std::string& utf8) {
  std::vector<KeySym> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Unit u = utf8_next(utf8, i);
    // Advances before the validity test, so a broken sequence cannot hold the loop in place; this
    // relies on len being at least 1 for invalid units too.
    i += u.len;
    if (!u.valid) continue;  // a broken sequence is skipped byte by byte
    if (const KeySym sym = keysym_of_code_point(u.cp); sym != NoSymbol) out.push_back(sym);
  }
  return out;
}

}  // namespace tovalen
