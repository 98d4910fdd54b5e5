#pragma once
// What every Clipboard must do, as one test body run against each implementation: the fake in
// the unit tests and the X11 clipboard in the desktop tests, so the fake is held to the real
// one's behaviour. A backend type gives `std::shared_ptr<Clipboard> clipboard()`.
#include <gtest/gtest.h>

#include <string>

#include "platform/clipboard.h"

namespace tovalen::contract {

inline const std::string CONTRACT_HEBREW = "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd \U0001F600";
// A tiny PNG's first bytes are enough: the clipboard carries bytes, it decodes nothing.
inline const std::string CONTRACT_IMAGE = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

template <class Backend>
class ClipboardContract : public ::testing::Test {
 protected:
  Backend backend;
};
TYPED_TEST_SUITE_P(ClipboardContract);

TYPED_TEST_P(ClipboardContract, WrittenTextReadsBackByteForByte) {
  auto clip = this->backend.clipboard();
  for (const std::string& text : {CONTRACT_HEBREW, std::string("a\r\nb\tc"), std::string(" ")}) {
    clip->write_text(text);
    EXPECT_EQ(clip->read_text(), text);
  }
}

TYPED_TEST_P(ClipboardContract, AnEmptyClipboardHasNoTextAndAnEmptySnapshot) {
  auto clip = this->backend.clipboard();
  clip->write_text("something");
  clip->restore(ClipboardSnapshot{});
  EXPECT_THROW(clip->read_text(), ClipboardError);
  EXPECT_TRUE(clip->save().items.empty());
}

TYPED_TEST_P(ClipboardContract, AnImageIsNoTextAndComesBackWhole) {
  auto clip = this->backend.clipboard();
  const ClipboardSnapshot image{{{"image/png", CONTRACT_IMAGE}}};
  clip->restore(image);
  EXPECT_THROW(clip->read_text(), ClipboardError);
  EXPECT_EQ(clip->save(), image);
}

TYPED_TEST_P(ClipboardContract, ASavedTextSnapshotPutsTheTextBack) {
  auto clip = this->backend.clipboard();
  clip->write_text(CONTRACT_HEBREW);
  const ClipboardSnapshot saved = clip->save();
  ASSERT_FALSE(saved.items.empty());
  clip->write_text("pasted dictation");
  clip->restore(saved);
  EXPECT_EQ(clip->read_text(), CONTRACT_HEBREW);
}

REGISTER_TYPED_TEST_SUITE_P(ClipboardContract, WrittenTextReadsBackByteForByte,
                            AnEmptyClipboardHasNoTextAndAnEmptySnapshot,
                            AnImageIsNoTextAndComesBackWhole, ASavedTextSnapshotPutsTheTextBack);

}  // namespace tovalen::contract
