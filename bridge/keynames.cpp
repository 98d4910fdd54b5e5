/*
 * Reads shortcut text such as "ctrl+alt+y" into modifier bits and one Windows key code.
 * hotkey_probe cuts the combo at the plus signs, brings each part to trimmed lower case and tries
 * it as a modifier before trying it as a key. No state is kept, and an unknown name ends as an
 * absent value, not as an error.
 */
#include "bridge/keynames.h"

namespace tovalen {

namespace {

constexpr std::string_view WS = " \t\r\n\f\v";
constexpr int F_KEYS = 12;
constexpr int VK_F1 = 112;

}  // namespace

std::string trim_lower(std::string_view text) {
  const auto b = text.find_first_not_of(WS);
  if (b == std::string_view::npos) return {};
  std::string out(text.substr(b, text.find_last_not_of(WS) - b + 1));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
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
    // The code of a letter is its upper-case character, so "y" gives 'Y', which is 89.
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
    // "f10" gives n = 10 and 112 + 10 - 1 = 121; "f13" passes the digit loop but falls through to
    // none.
    if (n <= F_KEYS) return VK_F1 + n - 1;
  }
  return std::nullopt;
}

HotkeyProbe hotkey_probe(std::string_view combo) {
  HotkeyProbe probe;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = combo.find('+', start);
    const std::string part = trim_lower(combo.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    // Each part that is no modifier overwrites `vk`, even with none: "a+b" ends with 66, while
    // "a+" ends without a key because its last part is empty.
    if (auto bit = mod_bit(part))
      probe.mods |= *bit;
    else
      probe.vk = _vk_of(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return probe;
}

}  // namespace tovalen
