#include "platform/linux/keynames_x11.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tovalen {

namespace {

// Constant tables without destructors: the listener may still ask about keys while the
// process ends.
struct NamedKey {
  const char* name;
  KeySym syms[4];  // NoSymbol past the last
};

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

struct Alias {
  const char* name;
  const char* canonical;
};
constexpr Alias ALIASES[] = {
    {"control", "ctrl"}, {"escape", "esc"}, {"windows", "win"}, {"cmd", "win"}};

// US-layout positions of the letters a..z and of the digits 0..9.
constexpr std::array<const char*, 26> LETTER_POS = {
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",
    "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",
    "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
constexpr std::array<const char*, 10> DIGIT_POS = {"AE10", "AE01", "AE02", "AE03", "AE04",
                                                   "AE05", "AE06", "AE07", "AE08", "AE09"};

bool is_letter_or_digit(const std::string& s) {
  return s.size() == 1 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= '0' && s[0] <= '9'));
}

// 1..12 from "f1".."f12", written without a leading zero; else 0.
int function_number(const std::string& s) {
  if (s.size() < 2 || s.size() > 3 || s[0] != 'f' || s[1] == '0') return 0;
  int n = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
    n = n * 10 + (s[i] - '0');
  }
  return n >= 1 && n <= 12 ? n : 0;
}

}  // namespace

std::string canonical_key_name(const std::string& name) {
  auto b = name.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = name.find_last_not_of(" \t\r\n");
  std::string s = name.substr(b, e - b + 1);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Alias& a : ALIASES)
    if (s == a.name) s = a.canonical;
  if (is_letter_or_digit(s) || function_number(s)) return s;
  for (const NamedKey& k : NAMED_KEYS)
    if (s == k.name) return s;
  return "";
}

std::vector<KeySym> keysyms_of_key(const std::string& canonical) {
  if (is_letter_or_digit(canonical)) {
    char c = canonical[0];
    if (c >= '0' && c <= '9') return {static_cast<KeySym>(XK_0 + (c - '0'))};
    return {static_cast<KeySym>(XK_a + (c - 'a')), static_cast<KeySym>(XK_A + (c - 'a'))};
  }
  if (int n = function_number(canonical)) return {static_cast<KeySym>(XK_F1 + (n - 1))};
  for (const NamedKey& k : NAMED_KEYS)
    if (canonical == k.name) return syms_of(k);
  return {};
}

std::string key_name_of_keysym(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return std::string(1, static_cast<char>('a' + (sym - XK_a)));
  if (sym >= XK_A && sym <= XK_Z) return std::string(1, static_cast<char>('a' + (sym - XK_A)));
  if (sym >= XK_0 && sym <= XK_9) return std::string(1, static_cast<char>('0' + (sym - XK_0)));
  if (sym >= XK_F1 && sym <= XK_F12) return "f" + std::to_string(sym - XK_F1 + 1);
  for (const NamedKey& k : NAMED_KEYS)
    if (std::find(std::begin(k.syms), std::end(k.syms), sym) != std::end(k.syms)) return k.name;
  return "";
}

bool is_modifier_key(const std::string& canonical) {
  return canonical == "ctrl" || canonical == "alt" || canonical == "shift" || canonical == "win";
}

std::string key_position_of(const std::string& canonical) {
  if (!is_letter_or_digit(canonical)) return "";
  char c = canonical[0];
  return c >= 'a' ? LETTER_POS[c - 'a'] : DIGIT_POS[c - '0'];
}

std::string key_at_position(const std::string& xkb_key_name) {
  for (std::size_t i = 0; i < LETTER_POS.size(); ++i)
    if (xkb_key_name == LETTER_POS[i]) return std::string(1, static_cast<char>('a' + i));
  for (std::size_t i = 0; i < DIGIT_POS.size(); ++i)
    if (xkb_key_name == DIGIT_POS[i]) return std::string(1, static_cast<char>('0' + i));
  return "";
}

std::optional<std::string> key_name_of_vk(int vk) {
  if (vk >= 65 && vk <= 90) return std::string(1, static_cast<char>('a' + (vk - 65)));
  if (vk >= 48 && vk <= 57) return std::string(1, static_cast<char>('0' + (vk - 48)));
  if (vk >= 112 && vk <= 123) return "f" + std::to_string(vk - 111);
  struct Vk {
    int vk;
    const char* name;
  };
  static constexpr Vk NAMED[] = {{32, "space"},  {13, "enter"},    {9, "tab"},      {27, "esc"},
                                 {37, "left"},   {38, "up"},       {39, "right"},   {40, "down"},
                                 {45, "insert"}, {46, "delete"},   {36, "home"},    {35, "end"},
                                 {33, "pageup"}, {34, "pagedown"}, {8, "backspace"}};
  for (const Vk& v : NAMED)
    if (v.vk == vk) return std::string(v.name);
  return std::nullopt;
}

unsigned x_mods_of_hotkey_mods(unsigned mods) {
  unsigned x = 0;
  if (mods & 1) x |= Mod1Mask;
  if (mods & 2) x |= ControlMask;
  if (mods & 4) x |= ShiftMask;
  if (mods & 8) x |= Mod4Mask;
  return x;
}

KeySym keysym_of_code_point(char32_t cp) {
  if (cp == U'\n') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000))
    return NoSymbol;
  if (cp < 0x100) return cp;  // Latin-1 keysyms are the code points themselves
  return 0x01000000 | cp;
}

std::vector<KeySym> keysyms_of_text(const std::string& utf8) {
  std::vector<KeySym> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
    bool ok = len > 0 && i + len <= utf8.size();
    char32_t cp = len == 1 ? c : c & (0x3f >> (len - 1));
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(utf8[i + k]);
      ok = (b & 0xc0) == 0x80;
      cp = (cp << 6) | (b & 0x3f);
    }
    i += ok ? len : 1;  // a broken sequence is skipped byte by byte
    if (!ok) continue;
    if (const KeySym sym = keysym_of_code_point(cp); sym != NoSymbol) out.push_back(sym);
  }
  return out;
}

std::string compose_combo(bool ctrl, bool alt, bool shift, bool win, const std::string& key) {
  std::string out;
  for (auto [on, name] : {std::pair{ctrl, "ctrl"}, std::pair{alt, "alt"}, std::pair{shift, "shift"},
                          std::pair{win, "win"}})
    if (on) out += std::string(name) + "+";
  return out + key;
}

}  // namespace tovalen
