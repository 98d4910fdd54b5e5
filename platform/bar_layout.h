#pragma once
// Where the bar draws its dot and label. A right-to-left label is laid out from the right: the
// dot at the right end and the text flowing leftward from just before it; a left-to-right
// label from the left.
#include <string_view>

namespace tovalen {

// Whether the text's first strong letter is of a right-to-left script.
bool right_to_left(std::string_view text);

struct BarLayout {
  double dot_left;              // left edge of the dot's 16 px circle
  int label_left, label_right;  // the label's box
  bool label_from_right;        // the text starts at the box's right edge
};

BarLayout bar_layout(int width, std::string_view label);

}  // namespace tovalen
