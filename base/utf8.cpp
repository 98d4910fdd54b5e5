#include "base/utf8.h"

namespace tovalen {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_cont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

Utf8Unit utf8_next(std::string_view s, std::size_t pos) {
  const Utf8Unit bad{REPLACEMENT, 1, false};
  const auto c0 = static_cast<unsigned char>(s[pos]);
  if (c0 < 0x80) return {c0, 1, true};
  std::size_t need;
  char32_t cp;
  char32_t min;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3, cp = c0 & 0x07, min = 0x10000;
  } else {
    return bad;  // continuation byte, C0/C1 overlong lead, or F5..FF
  }
  if (s.size() - pos <= need) return bad;
  for (std::size_t i = 1; i <= need; ++i) {
    const auto c = static_cast<unsigned char>(s[pos + i]);
    if (!is_cont(c)) return bad;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  return {cp, need + 1, true};
}

bool utf8_valid(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Unit u = utf8_next(s, pos);
    if (!u.valid) return false;
    pos += u.len;
  }
  return true;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); pos += utf8_next(s, pos).len) ++n;
  return n;
}

std::size_t utf8_common_prefix_bytes(std::string_view a, std::string_view b) {
  std::size_t pos = 0;
  while (pos < a.size() && pos < b.size()) {
    const Utf8Unit ua = utf8_next(a, pos);
    const Utf8Unit ub = utf8_next(b, pos);
    if (ua.len != ub.len || a.substr(pos, ua.len) != b.substr(pos, ub.len)) break;
    pos += ua.len;
  }
  return pos;
}

}  // namespace tovalen
