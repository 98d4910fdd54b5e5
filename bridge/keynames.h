#pragma once
// Shortcut key names: modifier names with their hot-key bits, key names with their Windows
// virtual-key codes, and the probe's reading of a combo. Pure tables and functions.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovalen {

inline constexpr unsigned MOD_ALT = 1;
inline constexpr unsigned MOD_CONTROL = 2;
inline constexpr unsigned MOD_SHIFT = 4;
inline constexpr unsigned MOD_WIN = 8;

inline constexpr std::array<std::pair<std::string_view, unsigned>, 7> MODS{{
    {"ctrl", MOD_CONTROL},
    {"control", MOD_CONTROL},
    {"alt", MOD_ALT},
    {"shift", MOD_SHIFT},
    {"win", MOD_WIN},
    {"windows", MOD_WIN},
    {"cmd", MOD_WIN},
}};

inline constexpr std::array<std::pair<std::string_view, int>, 15> VK_NAMES{{
    {"space", 32},
    {"enter", 13},
    {"tab", 9},
    {"esc", 27},
    {"escape", 27},
    {"up", 38},
    {"down", 40},
    {"left", 37},
    {"right", 39},
    {"insert", 45},
    {"delete", 46},
    {"home", 36},
    {"end", 35},
    {"pageup", 33},
    {"pagedown", 34},
}};

// White space trimmed at both ends, ASCII letters in lower case.
std::string trim_lower(std::string_view text);

// The modifier bit of a name (already trimmed and lower-case), none for other names.
std::optional<unsigned> mod_bit(std::string_view name);

// The virtual-key code of one key name: a VK_NAMES name, one letter or digit (its upper-case
// character code), or f1 to f12; none otherwise.
std::optional<int> _vk_of(std::string_view name);

// What the busy probe asks for a combo: the modifier bits, and the key code of the last part
// that is no modifier (none when there is no such part or that part has no code).
struct HotkeyProbe {
  unsigned mods = 0;
  std::optional<int> vk;
};
HotkeyProbe hotkey_probe(std::string_view combo);

}  // namespace tovalen
