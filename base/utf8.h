#pragma once
// Walking UTF-8 text by code point. A byte that does not begin a well-formed sequence (stray
// continuation byte, truncated or overlong sequence, surrogate, beyond U+10FFFF) is one unit of
// its own: it is counted, compared and kept as that single byte, never dropped or replaced, so
// malformed text is carried through unchanged and every walk ends.
#include <cstddef>
#include <string_view>

namespace tovalen {

struct Utf8Unit {
  char32_t cp;      // the code point; for an invalid byte, U+FFFD
  std::size_t len;  // bytes taken from the text: 1 to 4
  bool valid;
};

// The unit that begins at byte `pos` (pos < s.size()).
Utf8Unit utf8_next(std::string_view s, std::size_t pos);

// Whether every byte of `s` belongs to a well-formed sequence (no overlong form, surrogate or
// code point past U+10FFFF).
bool utf8_valid(std::string_view s);

// Number of units (code points, an invalid byte counting as one).
std::size_t utf8_length(std::string_view s);

// Bytes of the longest run of equal units at the start of both texts.
std::size_t utf8_common_prefix_bytes(std::string_view a, std::string_view b);

}  // namespace tovalen
