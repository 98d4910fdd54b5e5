#include "platform/bar_layout.h"

#include "base/utf8.h"

namespace tovalen {

namespace {

constexpr double DOT_EDGE_GAP = 18, DOT_DIAMETER = 16;
constexpr int LABEL_DOT_SIDE = 46, LABEL_FAR_GAP = 14;

bool rtl_letter(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}

// Letters of the scripts that read left to right; digits, punctuation, spaces and symbols are
// no strong letters.
bool ltr_letter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (c < 0x00C0 || c == 0x00D7 || c == 0x00F7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, arrows, symbols
  return !rtl_letter(c);
}

}  // namespace

bool right_to_left(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Unit u = utf8_next(text, at);
    at += u.len;
    if (!u.valid) continue;
    if (rtl_letter(u.cp)) return true;
    if (ltr_letter(u.cp)) return false;
  }
  return false;
}

BarLayout bar_layout(int width, std::string_view label) {
  if (right_to_left(label))
    return {width - DOT_EDGE_GAP - DOT_DIAMETER, LABEL_FAR_GAP, width - LABEL_DOT_SIDE, true};
  return {DOT_EDGE_GAP, LABEL_DOT_SIDE, width - LABEL_FAR_GAP, false};
}

}  // namespace tovalen
