#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/typist.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_journal.h"
#include "tests/fakes/fake_keyboard.h"

namespace tovalen {
namespace {

using Entries = std::vector<std::string>;

// A Typist over a recording keyboard and clipboard, its pauses in virtual time. Each "dictation"
// types under its own number.
class TypingTest : public ::testing::Test {
 protected:
  void TearDown() override { wait_threads(); }

  // Waits until the clipboard restores have ended, running their pauses in virtual time.
  void wait_threads() {
    clock_->run_until([&] { return typist_.restores_running() == 0; });
    ASSERT_EQ(typist_.restores_running(), 0u) << "restore threads did not end";
  }
  // Types for the current dictation, as its running and final text do.
  void type(const std::string& text) { typist_._type_for(dictation_, text); }
  void set_typed(const std::string& typed) {
    std::lock_guard<std::mutex> lock(typist_._type_lock);
    typist_._typed = typed;
    typist_.typed_for = dictation_;
  }
  std::string typed() {
    std::lock_guard<std::mutex> lock(typist_._type_lock);
    return typist_._typed;
  }
  // What a dictation start does to the typed-text state.
  void new_dictation_state() {
    ++dictation_;
    std::lock_guard<std::mutex> lock(typist_._type_lock);
    typist_._typed.clear();
    typist_._clip_saved.reset();
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<FakeKeyboard> kb_ = std::make_shared<FakeKeyboard>(journal_);
  std::shared_ptr<FakeClipboard> clip_ = std::make_shared<FakeClipboard>(journal_);
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::uint64_t dictation_ = 0;
  Typist typist_{[kb = kb_]() -> Keyboard& { return *kb; },
                 [clip = clip_]() -> Clipboard& { return *clip; }, *clock_};
};

TEST_F(TypingTest, IncrementalCases) {
  struct Case {
    const char* what;
    std::string typed, next;
    Entries want;  // keyboard and clipboard calls, in order
  } cases[] = {
      {"last letter changes",
       "abc",
       "abd",
       {"clip.save", "key backspace", "clip.write d", "key ctrl+v"}},
      {"shorter: backspace, no paste", "abc", "ab", {"clip.save", "key backspace"}},
      {"same text: nothing at all", "abc", "abc", {}},
      {"both empty: nothing at all", "", "", {}},
      {"all different",
       "abc",
       "xyz",
       {"clip.save", "key backspace", "key backspace", "key backspace", "clip.write xyz",
        "key ctrl+v"}},
      {"grows at the end", "ab", "ab cd", {"clip.save", "clip.write  cd", "key ctrl+v"}},
      // Alef with qamats, then alef alone: one backspace takes back the point only.
      {"final combining point", "\u05d0\u05b8", "\u05d0", {"clip.save", "key backspace"}},
      // Alef then bet share their first byte; the whole letter is replaced.
      {"letters sharing a lead byte",
       "\u05d0",
       "\u05d1",
       {"clip.save", "key backspace", "clip.write \u05d1", "key ctrl+v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    new_dictation_state();
    set_typed(c.typed);
    clip_->set_text("user text");
    journal_->clear();
    type(c.next);
    EXPECT_EQ(journal_->entries(), c.want);
    EXPECT_EQ(typed(), c.next);
  }
}

// The focused program decides how the new tail gets there; backspaces stay as they are.
TEST_F(TypingTest, PasteKeyFollowsTheFocusedProgram) {
  struct Case {
    std::vector<std::string> app;  // instance and class, as WM_CLASS gives them
    Entries want;
  } cases[] = {
      {{"gedit", "Gedit"}, {"clip.save", "key backspace", "clip.write d", "key ctrl+v"}},
      {{}, {"clip.save", "key backspace", "clip.write d", "key ctrl+v"}},
      {{"st-256color", "st-256color"},
       {"clip.save", "key backspace", "clip.write d", "key ctrl+shift+v"}},
      {{"gnome-terminal-server", "Gnome-terminal"},
       {"clip.save", "key backspace", "clip.write d", "key ctrl+shift+v"}},
      // No clipboard paste key: typed, and the clipboard is left alone.
      {{"xterm", "XTerm"}, {"clip.save", "key backspace", "type d"}},
      {{"urxvt", "URxvt"}, {"clip.save", "key backspace", "type d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app.empty() ? "no focused program" : c.app.back());
    new_dictation_state();
    set_typed("abc");
    clip_->set_text("user text");
    kb_->focus(c.app);
    journal_->clear();
    type("abd");
    EXPECT_EQ(journal_->entries(), c.want);
    EXPECT_EQ(typed(), "abd");
    const std::string on_clipboard = c.want.back() == "type d" ? "user text" : "d";
    EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, on_clipboard}}}));
  }
}

TEST_F(TypingTest, FailedTypingKeepsTheTypedText) {
  new_dictation_state();
  set_typed("abc");
  kb_->focus({"xterm", "XTerm"});
  kb_->fail_sends_after(1);  // the backspace goes out, the typing fails
  EXPECT_THROW(type("abd"), KeyboardError);
  EXPECT_EQ(typed(), "abc");
}

TEST_F(TypingTest, ClipboardSavedOnceAndPasteOrder) {
  new_dictation_state();
  clip_->set_text("mine");
  type("one");
  type("one two");
  EXPECT_EQ(journal_->entries(), (Entries{"clip.save", "clip.write one", "key ctrl+v",
                                          "clip.write  two", "key ctrl+v"}));
}

TEST_F(TypingTest, FailedSendKeepsTypedAndSavedClipboard) {
  new_dictation_state();
  set_typed("abc");
  clip_->set_text("mine");
  kb_->fail_sends_after(1);  // the first backspace goes out, the second fails
  EXPECT_THROW(type("a"), KeyboardError);
  EXPECT_EQ(typed(), "abc");
  kb_->fail_sends_after(-1);
  // The lock was released and the saved clipboard is kept: no second save.
  journal_->clear();
  type("abcd");
  EXPECT_EQ(journal_->entries(), (Entries{"clip.write d", "key ctrl+v"}));
  typist_._restore_clip();
  wait_threads();
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "mine"}}}));
}

TEST_F(TypingTest, NothingTypedRestoresNothing) {
  new_dictation_state();
  clip_->set_text("mine");
  type("");
  typist_._restore_clip();
  EXPECT_EQ(typist_.restores_running(), 0u);  // no restore thread
  wait_threads();
  EXPECT_EQ(journal_->entries(), Entries{});
}

TEST_F(TypingTest, RestorePutsBackAWholeSnapshot) {
  const ClipboardSnapshot image{{{"image/png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
                                 {"text/html", "<img src=x>"},
                                 {"TARGETS", "image/png text/html"}}};
  new_dictation_state();
  clip_->set(image);
  type("hello");
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "hello"}}}));
  typist_._restore_clip();
  wait_threads();
  EXPECT_EQ(clip_->content(), image);
}

TEST_F(TypingTest, RestoreLeavesWhatTheUserCopiedMeanwhile) {
  new_dictation_state();
  clip_->set_text("old");
  type("hello");
  typist_._restore_clip();
  clip_->set_text("copied by the user");  // within the 0.7 s before the write-back
  wait_threads();
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "copied by the user"}}}));
}

TEST_F(TypingTest, UnreadableClipboardEndsEmpty) {
  new_dictation_state();
  clip_->set_text("secret");
  clip_->fail_reads(true);
  type("x");
  clip_->fail_reads(false);
  typist_._restore_clip();
  wait_threads();
  EXPECT_EQ(clip_->content(), ClipboardSnapshot{});
}

// At the end of the process the clipboard goes to the clipboard manager, once, and only after a
// paste made it ours; a restore still waiting runs first, so what is handed over is the user's.
TEST_F(TypingTest, HandOverAtTheEndRunsAWaitingRestoreFirst) {
  typist_._hand_over_clipboard();  // nothing pasted yet: the clipboard was never ours
  EXPECT_EQ(journal_->entries(), Entries{});

  new_dictation_state();
  clip_->set_text("user");
  type("typed");
  typist_._restore_clip();
  journal_->clear();
  typist_._hand_over_clipboard();  // within the 0.7 s of the restore
  EXPECT_EQ(journal_->entries(), (Entries{"clip.read", "clip.restore", "clip.hand_over"}));
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user"}}}));
  journal_->clear();
  typist_._hand_over_clipboard();
  wait_threads();  // the restore thread finds its work done
  EXPECT_EQ(journal_->entries(), Entries{});
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user"}}}));
}

// A dictation that types before the previous one's restore has run takes that restore over, so
// its own restore puts back the user's clipboard, never the previous dictation's paste.
TEST_F(TypingTest, NextDictationTakesOverAPendingRestore) {
  new_dictation_state();
  clip_->set_text("user");
  type("first");
  typist_._restore_clip();
  new_dictation_state();
  type("second");  // well within the 0.7 s
  typist_._restore_clip();
  wait_threads();
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user"}}}));
}

// A paste of the last dictation types under its own owner: it never takes back the dictation's
// text before it, and the next dictation's diff never takes back the pasted text.
TEST_F(TypingTest, PasteLastIsNoDictationsOwnText) {
  new_dictation_state();
  clip_->set_text("user");
  type("spoken");
  typist_._restore_clip();
  wait_threads();
  journal_->clear();
  typist_.paste_last("pasted");
  wait_threads();
  EXPECT_EQ(journal_->entries(),
            (Entries{"clip.save", "clip.write pasted", "key ctrl+v", "clip.read", "clip.restore"}));
  journal_->clear();
  type("spoken more");  // the same dictation's number: still not its text on the field
  EXPECT_EQ(journal_->entries(), (Entries{"clip.save", "clip.write spoken more", "key ctrl+v"}));
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "spoken more"}}}));
}

// The pauses between the steps, in the order they come: a backspace gap, the clipboard's settle
// before the paste key and the paste's own time, then the restore's wait before the write-back.
TEST_F(TypingTest, PausesBetweenTheStepsOfAPasteAndItsRestore) {
  new_dictation_state();
  set_typed("abc");
  clip_->set_text("user text");
  journal_->clear();
  clock_->set_journal(journal_);
  type("abd");
  typist_._restore_clip();
  wait_threads();
  EXPECT_EQ(journal_->entries(),
            (Entries{"clip.save", "key backspace", "pause 0.004", "clip.write d", "pause 0.08",
                     "key ctrl+v", "pause 0.25", "pause 0.7", "clip.read", "clip.restore"}));
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user text"}}}));
}

// Typed key by key: no clipboard, so no clipboard pauses.
TEST_F(TypingTest, TypedKeyByKeyWaitsForNoClipboard) {
  new_dictation_state();
  kb_->focus({"xterm", "XTerm"});
  journal_->clear();
  clock_->set_journal(journal_);
  type("hi");
  EXPECT_EQ(journal_->entries(), (Entries{"clip.save", "type hi"}));
}

}  // namespace
}  // namespace tovalen
