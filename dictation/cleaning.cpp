/*
 * Cleans transcripts by walking UTF-8 text one unit at a time and sorting each code point into
 * Hebrew letter, foreign letter, white space or none of these. clean_script_mix gathers units into
 * a word until white space ends it, and append_word then decides what of that word is kept. Output
 * is copied from the original bytes, so malformed ones come through unchanged.
 */
#include "dictation/cleaning.h"

#include <vector>

#include "base/utf8.h"

namespace tovalen {

// Alef to tav with the final forms. Vowel points such as U+05B8 lie outside, so a point between
// two letters keeps them from being neighbours in append_word.
bool is_hebrew_letter(char32_t cp) {
  return cp >= 0x05D0 && cp <= 0x05EA;
}

bool is_foreign_letter(char32_t cp) {
  return (cp >= 0x41 && cp <= 0x5A) || (cp >= 0x61 && cp <= 0x7A) || (cp >= 0xC0 && cp <= 0x24F) ||
         (cp >= 0x370 && cp <= 0x3FF) || (cp >= 0x400 && cp <= 0x4FF);
}

bool is_clean_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

namespace {

// A malformed byte is never a letter or a space: treat its code point as none of the classes.
char32_t class_cp(const Utf8Unit& u) {
  return u.valid ? u.cp : 0xFFFD;
}

// `bytes` points into the caller's text and is valid only as long as that text is.
struct Piece {
  std::string_view bytes;
  char32_t cp;
};

// One Hebrew and foreign pair side by side costs the word all its foreign letters, while digits
// and signs stay: "אbc-d" becomes "א-", but "א-b" has no such pair and stays whole. A glued word
// holds a Hebrew letter, so it never comes out empty.
void append_word(std::string& out, const std::vector<Piece>& word) {
  bool glue = false;
  for (std::size_t i = 1; i < word.size() && !glue; ++i) {
    const char32_t a = word[i - 1].cp, b = word[i].cp;
    glue = (is_hebrew_letter(a) && is_foreign_letter(b)) ||
           (is_foreign_letter(a) && is_hebrew_letter(b));
  }
  if (!out.empty()) out += ' ';
  for (const Piece& p : word)
    if (!glue || !is_foreign_letter(p.cp)) out += p.bytes;
}

}  // namespace

std::string clean_script_mix(std::string_view text) {
  std::string out;
  std::vector<Piece> word;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Unit u = utf8_next(text, pos);
    const char32_t cp = class_cp(u);
    if (is_clean_space(cp)) {
      if (!word.empty()) append_word(out, word);
      word.clear();
    } else {
      word.push_back({text.substr(pos, u.len), cp});
    }
    pos += u.len;
  }
  if (!word.empty()) append_word(out, word);
  return out;
}

std::string _common_prefix(std::string_view a, std::string_view b) {
  return std::string(a.substr(0, utf8_common_prefix_bytes(a, b)));
}

std::string trim_space(std::string_view text) {
  // These start values mean that nothing but white space was seen; if that holds to the end,
  // `begin` is not below `end` and the result is empty. For " a " they end as 1 and 2.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Unit u = utf8_next(text, pos);
    if (!is_clean_space(class_cp(u))) {
      if (begin == text.size()) begin = pos;
      end = pos + u.len;
    }
    pos += u.len;
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

}  // namespace tovalen
