// A dictation's paste into a real Win32 EDIT control through the real keyboard and clipboard:
// the text goes on the clipboard, ctrl+v lands it in the focused field (Hebrew included), and
// the user's clipboard is put back while it still shows our paste.
#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "tests/support/eventually.h"
#include "tests/win32/support/edit_window.h"

namespace tovalen {
namespace {

using test::EditWindow;
using test::eventually;

TEST(WinPaste, PastedTextLandsInTheFocusedFieldAndTheClipboardComesBack) {
  EditWindow field;
  ASSERT_TRUE(field.take_focus());
  auto kb = make_keyboard();
  auto clip = make_clipboard();
  clip->write_text("the user's own text");
  const ClipboardSnapshot users = clip->save();
  ASSERT_FALSE(users.items.empty());

  const struct {
    const char* utf8;
    const wchar_t* field;
  } pastes[] = {
      {"hello world", L"hello world"},
      {" שלום עולם", L"hello world \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
      {" ייִדיש",
       L"hello world \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd "
       L"\u05d9\u05d9\u05b4\u05d3\u05d9\u05e9"},
  };
  for (const auto& p : pastes) {
    SCOPED_TRACE(p.utf8);
    clip->write_text(p.utf8);
    kb->send("ctrl+v");
    EXPECT_TRUE(eventually([&] { return field.text() == p.field; })) << field.text().size();
  }
  // Still our last paste: the user's clipboard goes back.
  if (clip->read_text() == " ייִדיש") clip->restore(users);
  EXPECT_EQ(clip->read_text(), "the user's own text");
  EXPECT_EQ(clip->save(), users);
  EXPECT_FALSE(kb->is_down("ctrl"));
  EXPECT_FALSE(kb->is_down("v"));
}

}  // namespace
}  // namespace tovalen
