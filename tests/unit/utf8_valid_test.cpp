// Well-formed UTF-8, as the settings' secret and the clipboard's text type both decide it.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace tovalen {
namespace {

TEST(Utf8Valid, WellFormedTextOnly) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII", "hello", true},
      {"Yiddish with points", "\u05d9\u05b4\u05d9\u05d3\u05d9\u05e9", true},
      {"emoji and a variation selector", "\u2601\ufe0f \U0001F534", true},
      {"highest code point", "\xf4\x8f\xbf\xbf", true},
      {"stray continuation byte", "a\x80z", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three-byte NUL", "\xe0\x80\x80", false},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut off at the end", "ok \xd7", false},
      {"lead byte F5", "\xf5\x80\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_valid(c.bytes), c.valid) << c.what;
}

}  // namespace
}  // namespace tovalen
