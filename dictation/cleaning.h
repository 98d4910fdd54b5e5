#pragma once
// Transcript cleaning on code points of UTF-8 text. Malformed bytes are carried through as
// units of their own (see utf8.h): they are neither letters nor white space.
#include <string>
#include <string_view>

namespace tovalen {

// From every word in which a Hebrew letter and a foreign (Latin, Greek, Cyrillic) letter stand
// directly next to each other, removes the foreign letters; other words stay. White space
// between words becomes one space; none is left at either end.
std::string clean_script_mix(std::string_view text);

// The longest text that both begin with, compared code point by code point.
std::string _common_prefix(std::string_view a, std::string_view b);

// Code-point classes of the cleaning.
bool is_hebrew_letter(char32_t cp);
bool is_foreign_letter(char32_t cp);
bool is_clean_space(char32_t cp);

// `text` without the white space (of the class above) at either end.
std::string trim_space(std::string_view text);

}  // namespace tovalen
