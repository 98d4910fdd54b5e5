// Where the bar puts its dot and label for each reading direction.
#include <gtest/gtest.h>

#include "platform/bar_layout.h"
#include "overlay/rec_overlay.h"

namespace tovalen {
namespace {

TEST(BarLayout, RightToLeftLabelsFromTheRightOthersFromTheLeft) {
  struct Case {
    const char* what;
    std::string label;
    bool rtl;
  } cases[] = {
      {"Yiddish recording", rec_label("yi"), true},
      {"Yiddish transcribing", work_label("yi"), true},
      {"Hebrew recording", rec_label("he"), true},
      {"Hebrew transcribing", work_label("he"), true},
      {"English recording", rec_label("en"), false},
      {"English transcribing", work_label("en"), false},
      {"punctuation before the first letter", "\u2026 (\u05d0)", true},
      {"a digit first, then a Latin letter", "1 Recording \u05d0", false},
      {"no letter at all", "\u2026 12", false},
      {"an invalid byte, then Hebrew", "\xff\u05de", true},
      {"Arabic", "\u062a\u0633\u062c\u064a\u0644", true},
      {"accented Latin", "\u00e9coute", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(right_to_left(c.label), c.rtl);
    const BarLayout at = bar_layout(300, c.label);
    EXPECT_EQ(at.label_from_right, c.rtl);
    if (c.rtl) {
      // Mirrored: the dot 18 px from the right end, the label's box ending 12 px before it.
      EXPECT_EQ(at.dot_left, 266);
      EXPECT_EQ(at.label_left, 14);
      EXPECT_EQ(at.label_right, 254);
    } else {
      EXPECT_EQ(at.dot_left, 18);
      EXPECT_EQ(at.label_left, 46);
      EXPECT_EQ(at.label_right, 286);
    }
  }
}

}  // namespace
}  // namespace tovalen
