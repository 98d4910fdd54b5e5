#include "platform/key_names.h"

namespace tovalen {

namespace {

constexpr std::string_view WS = " \t\r\n\f\v";
constexpr int F_KEYS = 12;
constexpr int VK_F1 = 112;

constexpr std::string_view NAMED_KEYS[] = {"space",  "enter", "tab",  "esc",    "backspace",
                                           "up",     "down",  "left", "right",  "insert",
                                           "delete", "home",  "end",  "pageup", "pagedown"};
constexpr std::pair<std::string_view, std::string_view> ALIASES[] = {
    {"control", "ctrl"}, {"escape", "esc"}, {"windows", "win"}, {"cmd", "win"}};

bool is_letter_or_digit(std::string_view s) {
  return s.size() == 1 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= '0' && s[0] <= '9'));
}

// 1..12 from "f1".."f12", written without a leading zero; else 0.
int function_number(std::string_view s) {
  if (s.size() < 2 || s.size() > 3 || s[0] != 'f' || s[1] == '0') return 0;
  int n = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    n = n * 10 + (s[i] - '0');
  }
  return n >= 1 && n <= F_KEYS ? n : 0;
}

}  // namespace

std::string trim_lower(std::string_view text) {
  const auto b = text.find_first_not_of(WS);
  if (b == std::string_view::npos) return {};
  std::string out(text.substr(b, text.find_last_not_of(WS) - b + 1));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> split_combo(std::string_view combo) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = combo.find('+', start);
    parts.emplace_back(combo.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) return parts;
    start = plus + 1;
  }
}

std::string canonical_key_name(std::string_view name) {
  std::string s = trim_lower(name);
  for (const auto& [alias, canonical] : ALIASES)
    if (s == alias) s = canonical;
  if (is_letter_or_digit(s) || function_number(s) || is_modifier_key(s)) return s;
  for (std::string_view k : NAMED_KEYS)
    if (s == k) return s;
  return {};
}

bool is_modifier_key(std::string_view canonical) {
  for (std::string_view m : MODIFIER_ORDER)
    if (canonical == m) return true;
  return false;
}

std::string compose_combo(bool ctrl, bool alt, bool shift, bool win, const std::string& key) {
  const bool on[] = {ctrl, alt, shift, win};
  std::string out;
  for (std::size_t i = 0; i < MODIFIER_ORDER.size(); ++i)
    if (on[i]) out += std::string(MODIFIER_ORDER[i]) + "+";
  return out + key;
}

std::optional<unsigned> mod_bit(std::string_view name) {
  for (const auto& [mod, bit] : MODS)
    if (mod == name) return bit;
  return std::nullopt;
}

std::optional<int> _vk_of(std::string_view raw) {
  const std::string name = trim_lower(raw);
  if (name.empty()) return std::nullopt;
  for (const auto& [key, code] : VK_NAMES)
    if (key == name) return code;
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if (c >= '0' && c <= '9') return c;
    return std::nullopt;
  }
  // f1 .. f12, the number without a leading zero.
  if (name[0] == 'f' && name.size() <= 3 && name[1] >= '1' && name[1] <= '9') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n <= F_KEYS) return VK_F1 + n - 1;
  }
  return std::nullopt;
}

HotkeyProbe hotkey_probe(std::string_view combo) {
  HotkeyProbe probe;
  for (const std::string& raw : split_combo(combo)) {
    const std::string part = trim_lower(raw);
    if (auto bit = mod_bit(part)) {
      probe.mods |= *bit;
    } else {
      probe.vk = _vk_of(part);
      probe.key = probe.vk ? canonical_key_name(part) : std::string();
    }
  }
  constexpr unsigned BITS_IN_ORDER[] = {MOD_CONTROL, MOD_ALT, MOD_SHIFT, MOD_WIN};
  for (std::size_t i = 0; i < MODIFIER_ORDER.size(); ++i)
    if (probe.mods & BITS_IN_ORDER[i]) probe.modifiers.emplace_back(MODIFIER_ORDER[i]);
  return probe;
}

}  // namespace tovalen
