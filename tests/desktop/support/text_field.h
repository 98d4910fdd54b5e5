#pragma once
// A real GTK text field in a program of its own (support/field.py) that holds the focus; its
// text is read back from the file the program rewrites after every change.
#include <string>

#include "tests/desktop/support/child_process.h"

namespace tovalen::testing {

class TextField {
 public:
  explicit TextField(const std::string& initial = "")
      : out_(dir_.file("field.txt")),
        child_({"/usr/bin/python3",
                std::string(TOVALEN_TEST_SOURCE_DIR) + "/desktop/support/field.py", out_,
                initial}) {
    ready_ = eventually([&] { return read_file(out_ + ".ready").has_value(); });
  }
  bool ready() const { return ready_; }
  std::string text() const { return read_file(out_).value_or(""); }
  // Waits until the field holds `want`; answers the text it holds at the end.
  std::string wait_for(const std::string& want) const {
    eventually([&] { return text() == want; });
    return text();
  }

 private:
  TempDir dir_;
  std::string out_;
  Child child_;
  bool ready_ = false;
};

}  // namespace tovalen::testing
