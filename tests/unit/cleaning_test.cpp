#include "dictation/cleaning.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace tovalen {
namespace {

// Hebrew letters: shin U+05E9, lamed U+05DC, vav U+05D5, final mem U+05DD, alef U+05D0,
// bet U+05D1.
const std::string SHALOM = "\u05e9\u05dc\u05d5\u05dd";

TEST(CleanScriptMix, Cases) {
  struct Case {
    const char* what;
    std::string in, want;
  } cases[] = {
      {"empty", "", ""},
      {"white space only", " \t\r\n  \n", ""},
      {"spaces collapse, English word stays", "  " + SHALOM + "  world ", SHALOM + " world"},
      {"Latin after Hebrew removed", SHALOM + "world", SHALOM},
      {"Latin before Hebrew removed", "world" + SHALOM, SHALOM},
      {"all foreign letters of a glued word go, digits stay", "\u05d0ab1\u05d1", "\u05d01\u05d1"},
      {"hyphen breaks the glue", "a-\u05e9", "a-\u05e9"},
      {"point between letters breaks the glue", "\u05d0\u05b8a", "\u05d0\u05b8a"},
      {"Yiddish ligature is not a Hebrew letter", "\u05f2a", "\u05f2a"},
      {"multiplication sign counts as foreign", "\u00d7\u05e9", "\u05e9"},
      {"Cyrillic inside a Hebrew word", "\u05e9\u044f\u05d1", "\u05e9\u05d1"},
      {"lines joined by one space", "line one\nline two", "line one line two"},
      {"Greek glued", "\u03b1\u05d0", "\u05d0"},
      {"other white space kinds", "a\u00a0b\u2003c\u3000d\u0085e", "a b c d e"},
      {"non-glued word in glued sentence kept", "hello " + SHALOM + "x", "hello " + SHALOM},
      {"presentation form is not a Hebrew letter", "\ufb2ea", "\ufb2ea"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clean_script_mix(c.in), c.want);
  }
}

// Malformed UTF-8: each bad byte is one unit, neither letter nor space, carried through as is.
TEST(CleanScriptMix, MalformedBytesPassThrough) {
  struct Case {
    const char* what;
    std::string in, want;
  } cases[] = {
      {"stray continuation byte", "a\x80 b", "a\x80 b"},
      {"lone lead byte at the end", "\u05d0\xd7", "\u05d0\xd7"},
      {"truncated sequence inside a word breaks the glue", "\u05d0\xe2\x82z", "\u05d0\xe2\x82z"},
      {"overlong slash", "\xc0\xaf  x", "\xc0\xaf x"},
      {"encoded surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
      {"bytes beyond U+10FFFF", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
      {"glue around a bad byte still found elsewhere", "\xff\u05d0b", "\xff\u05d0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clean_script_mix(c.in), c.want);
  }
}

TEST(CommonPrefix, Cases) {
  struct Case {
    const char* what;
    std::string a, b, want;
  } cases[] = {
      {"differ after two", "abcd", "abxy", "ab"},
      {"equal", "abc", "abc", "abc"},
      {"one empty", "abc", "", ""},
      {"other empty", "", "abc", ""},
      {"one is a prefix of the other", "A B", "A B C", "A B"},
      {"differ only in a combining point", "\u05d0\u05b8", "\u05d0\u05b7", "\u05d0"},
      // Both letters begin with the same byte (0xD7): a byte-wise prefix would cut a letter.
      {"shared lead byte is not a shared code point", "\u05d0", "\u05d1", ""},
      {"malformed byte compared as one unit",
       "a\xff"
       "b",
       "a\xff"
       "c",
       "a\xff"},
      {"truncated sequence vs full one", "\xd7", "\u05d0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(_common_prefix(c.a, c.b), c.want);
  }
}

TEST(Utf8, LengthCountsCodePointsAndBadBytes) {
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_length("\u05d0\u05b8"), 2u);  // a letter with its point: two
  EXPECT_EQ(utf8_length("\U0001F600x"), 2u);
  EXPECT_EQ(utf8_length("\xe2\x82"), 2u);  // truncated: each byte its own unit
  EXPECT_EQ(utf8_length("\xf0\x9f\x98"), 3u);
  EXPECT_EQ(utf8_length("\xe0\x80\x80"), 3u);  // overlong
}

TEST(TrimSpace, Cases) {
  EXPECT_EQ(trim_space("  a b \u3000\n"), "a b");
  EXPECT_EQ(trim_space(" \t "), "");
  EXPECT_EQ(trim_space("\u00a0\u05d0\u00a0"), "\u05d0");
}

}  // namespace
}  // namespace tovalen
