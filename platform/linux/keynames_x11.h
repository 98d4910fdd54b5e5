#pragma once
// The key-name vocabulary of the keyboard facility and its X keysyms. Pure tables, no I/O.
#include <X11/X.h>

#include <optional>
#include <string>
#include <vector>

namespace tovalen {

// Trimmed, lower-cased, aliases folded ("Control" -> "ctrl", "escape" -> "esc",
// "windows"/"cmd" -> "win"). Empty when the name is not in the vocabulary.
std::string canonical_key_name(const std::string& name);

// Keysyms that stand for a canonical name; a modifier lists both sides. Empty for an
// unknown name. The first entry is the one to send.
std::vector<KeySym> keysyms_of_key(const std::string& canonical);

// The canonical name of a keysym, or empty when it has none.
std::string key_name_of_keysym(KeySym sym);

// "ctrl", "alt", "shift", "win".
bool is_modifier_key(const std::string& canonical);

// The XKB key name ("AB04") of the US-layout position of a letter or digit, so that a
// letter shortcut still finds its key under a layout without Latin letters. Empty otherwise.
std::string key_position_of(const std::string& canonical);
// The letter or digit at an XKB key position, or empty.
std::string key_at_position(const std::string& xkb_key_name);

// The canonical key name of a Windows virtual-key code, or none.
std::optional<std::string> key_name_of_vk(int vk);

// The X modifier mask of Windows hot-key modifier bits (1 alt, 2 ctrl, 4 shift, 8 win).
unsigned x_mods_of_hotkey_mods(unsigned mods);

// The keysym that types a code point: Return for a line break, Tab for a tab, a Latin-1 keysym
// or else the Unicode keysym; NoSymbol for other control characters.
KeySym keysym_of_code_point(char32_t cp);
// The keysyms that type a UTF-8 text, one per character that has one; broken bytes are skipped.
std::vector<KeySym> keysyms_of_text(const std::string& utf8);

// The combo as the capture reports it: present modifiers in the order ctrl, alt, shift,
// win, then the key.
std::string compose_combo(bool ctrl, bool alt, bool shift, bool win, const std::string& key);

}  // namespace tovalen
