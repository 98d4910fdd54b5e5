#pragma once
// The one key vocabulary of shortcuts and sent keys, and the one reading of a combo: the core
// (hotkey loop, interim transcription, shortcut operations) and every Keyboard implementation
// speak these canonical names; each platform maps them to its own codes. The Windows hot-key
// tables live here too, since the busy probe's rule is written in their terms. Pure tables and
// functions.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A combo's parts as written, split at every "+": "ctrl++a" gives "ctrl", "", "a". Nothing is
// trimmed or dropped; an empty combo gives one empty part.
std::vector<std::string> split_combo(std::string_view combo);

// The canonical name of a key: trimmed, lower-cased, aliases folded ("Control" -> "ctrl",
// "escape" -> "esc", "windows"/"cmd" -> "win"). The names are the modifiers ctrl, alt, shift,
// win; the letters a-z and digits 0-9; f1 to f12; space, enter, tab, esc, backspace, up, down,
// left, right, insert, delete, home, end, pageup, pagedown. Empty for any other name.
std::string canonical_key_name(std::string_view name);

// "ctrl", "alt", "shift", "win" (canonical names).
bool is_modifier_key(std::string_view canonical);

// The canonical modifiers in the order a captured combo lists them.
inline constexpr std::array<std::string_view, 4> MODIFIER_ORDER{"ctrl", "alt", "shift", "win"};

// The combo as a capture reports it: the modifiers that are down in MODIFIER_ORDER, then the key.
std::string compose_combo(bool ctrl, bool alt, bool shift, bool win, const std::string& key);

// The modifier bit of a name (already trimmed and lower-case), none for other names.
std::optional<unsigned> mod_bit(std::string_view name);

// The virtual-key code of one key name: a VK_NAMES name, one letter or digit (its upper-case
// character code), or f1 to f12; none otherwise.
std::optional<int> _vk_of(std::string_view name);

// What the busy probe asks for a combo: the modifier bits, and the key code of the last part
// that is no modifier (none when there is no such part or that part has no code); the same as
// canonical names for the Keyboard facility: the modifiers in MODIFIER_ORDER, and the key.
struct HotkeyProbe {
  unsigned mods = 0;
  std::optional<int> vk;
  std::vector<std::string> modifiers;
  std::string key;
};
HotkeyProbe hotkey_probe(std::string_view combo);

}  // namespace tovalen
