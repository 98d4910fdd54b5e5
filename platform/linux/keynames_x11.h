#pragma once
// The canonical key names of platform/key_names.h as X keysyms, modifier masks and XKB key
// positions. Pure tables, no I/O.
#include <X11/X.h>

#include <optional>
#include <string>
#include <vector>

namespace tovalen {

// Keysyms that stand for a canonical name; a modifier lists both sides. Empty for an
// unknown name. The first entry is the one to send.
std::vector<KeySym> keysyms_of_key(const std::string& canonical);

// The canonical name of a keysym, or empty when it has none.
std::string key_name_of_keysym(KeySym sym);

// The XKB key name ("AB04") of the US-layout position of a letter or digit, so that a
// letter shortcut still finds its key under a layout without Latin letters. Empty otherwise.
std::string key_position_of(const std::string& canonical);
// The letter or digit at an XKB key position, or empty.
std::string key_at_position(const std::string& xkb_key_name);

// The X modifier mask of a canonical modifier name (ctrl, alt, shift, win); 0 for others.
unsigned x_mod_of_modifier(const std::string& canonical);

// The keysym that types a code point: Return for a line break, Tab for a tab, a Latin-1 keysym
// or else the Unicode keysym; NoSymbol for other control characters.
KeySym keysym_of_code_point(char32_t cp);
// The keysyms that type a UTF-8 text, one per character that has one; broken bytes are skipped.
std::vector<KeySym> keysyms_of_text(const std::string& utf8);

}  // namespace tovalen
