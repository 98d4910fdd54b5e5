#include "dictation/typing_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/typing_run.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_journal.h"
#include "tests/fakes/fake_keyboard.h"

namespace tovalen {
namespace {

using PlanLines = std::vector<std::string>;

// A plan written the way the fakes journal what it does, so a plan and its run read alike.
PlanLines plan_lines(const TypingPlan& plan) {
  PlanLines out;
  for (const TypingStep& step : plan) {
    switch (step.kind) {
      case TypingStep::Kind::key:
        out.push_back("key " + step.text);
        break;
      case TypingStep::Kind::type_text:
        out.push_back("type " + step.text);
        break;
      case TypingStep::Kind::write_clipboard:
        out.push_back("clip.write " + step.text);
        break;
      case TypingStep::Kind::pause: {
        char text[32];
        std::snprintf(text, sizeof text, "pause %g", step.seconds);
        out.push_back(text);
        break;
      }
    }
  }
  return out;
}

// Every branch of typing, from the typed text and the new one to the keys, clipboard writes and
// pauses, in order.
TEST(TypingPlan, StepsForEachKindOfChange) {
  const PlanLines one_back = {"key backspace", "pause 0.004"};
  struct Case {
    const char* what;
    std::string typed, next;
    bool clipboard_whole;
    PasteWay way;
    PlanLines want;
  } cases[] = {
      {"plain text into an empty field",
       "",
       "hello",
       true,
       PasteWay::ctrl_v,
       {"clip.write hello", "pause 0.08", "key ctrl+v", "pause 0.25"}},
      {"last letter changes",
       "abc",
       "abd",
       true,
       PasteWay::ctrl_v,
       {"key backspace", "pause 0.004", "clip.write d", "pause 0.08", "key ctrl+v", "pause 0.25"}},
      {"shorter: backspace, no paste", "abc", "ab", true, PasteWay::ctrl_v, one_back},
      {"same text: no step", "abc", "abc", true, PasteWay::ctrl_v, {}},
      {"both empty: no step", "", "", true, PasteWay::ctrl_v, {}},
      {"all different",
       "abc",
       "xyz",
       true,
       PasteWay::ctrl_v,
       {"key backspace", "pause 0.004", "key backspace", "pause 0.004", "key backspace",
        "pause 0.004", "clip.write xyz", "pause 0.08", "key ctrl+v", "pause 0.25"}},
      {"grows at the end",
       "ab",
       "ab cd",
       true,
       PasteWay::ctrl_v,
       {"clip.write  cd", "pause 0.08", "key ctrl+v", "pause 0.25"}},
      // Alef with qamats, then alef alone: one backspace takes back the point only.
      {"final combining point", "\u05d0\u05b8", "\u05d0", true, PasteWay::ctrl_v, one_back},
      // Alef then bet share their first byte; the whole letter is replaced.
      {"letters sharing a lead byte",
       "\u05d0",
       "\u05d1",
       true,
       PasteWay::ctrl_v,
       {"key backspace", "pause 0.004", "clip.write \u05d1", "pause 0.08", "key ctrl+v",
        "pause 0.25"}},
      // A stray byte is one unit: one backspace for it, never one per byte of what follows.
      {"invalid byte taken back alone", "a\xff", "a", true, PasteWay::ctrl_v, one_back},
      {"terminal paste chord",
       "abc",
       "abd",
       true,
       PasteWay::ctrl_shift_v,
       {"key backspace", "pause 0.004", "clip.write d", "pause 0.08", "key ctrl+shift+v",
        "pause 0.25"}},
      {"no paste key: typed, no clipboard, no clipboard pauses",
       "abc",
       "abd",
       true,
       PasteWay::typed,
       {"key backspace", "pause 0.004", "type d"}},
      {"huge clipboard left alone: typed even where ctrl+v pastes",
       "abc",
       "abd",
       false,
       PasteWay::ctrl_v,
       {"key backspace", "pause 0.004", "type d"}},
      {"huge clipboard, terminal: typed", "", "d", false, PasteWay::ctrl_shift_v, {"type d"}},
      {"huge clipboard, only backspaces", "abc", "ab", false, PasteWay::ctrl_v, one_back},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plan_lines(typing_plan(text_change(c.typed, c.next), c.clipboard_whole, c.way)),
              c.want);
  }
}

TEST(TypingPlan, ChangeCountsCodePointsAndKeepsTheTailsBytes) {
  struct Case {
    std::string typed, next;
    TextChange want;
  } cases[] = {
      {"abc", "abd", {1, "d"}},
      {"abc", "", {3, ""}},
      {"", "\u05e9\u05c1", {0, "\u05e9\u05c1"}},
      {"\u05e9\u05c1\u05dc", "\u05e9\u05c1", {1, ""}},      // three code points, six bytes
      {"x\xe2\x82", "x\xe2\x82\xac", {2, "\xe2\x82\xac"}},  // a cut sequence is two stray bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed + " -> " + c.next);
    const TextChange got = text_change(c.typed, c.next);
    EXPECT_EQ(got.back, c.want.back);
    EXPECT_EQ(got.add, c.want.add);
    EXPECT_EQ(got.none(), c.want.none());
  }
}

class TypingRunTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_->set_journal(journal_); }
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<FakeKeyboard> kb_ = std::make_shared<FakeKeyboard>(journal_);
  std::shared_ptr<FakeClipboard> clip_ = std::make_shared<FakeClipboard>(journal_);
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

// The run does exactly what the plan says, step by step, on the keyboard, the clipboard and the
// clock; no real time passes.
TEST_F(TypingRunTest, RunsEveryStepInOrder) {
  const TypingPlan plan = typing_plan(text_change("abc", "ab\u05d3"), true, PasteWay::ctrl_v);
  std::optional<std::string> pasted;
  run_typing_plan(plan, *kb_, *clip_, *clock_, pasted);
  EXPECT_EQ(journal_->entries(), plan_lines(plan));
  EXPECT_EQ(pasted, std::optional<std::string>("\u05d3"));
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "\u05d3"}}}));
}

TEST_F(TypingRunTest, TypedPlanLeavesTheClipboardAndWhatWasPasted) {
  clip_->set_text("user text");
  journal_->clear();
  std::optional<std::string> pasted = "earlier paste";
  run_typing_plan(typing_plan(text_change("", "hi"), true, PasteWay::typed), *kb_, *clip_, *clock_,
                  pasted);
  EXPECT_EQ(journal_->entries(), PlanLines{"type hi"});
  EXPECT_EQ(pasted, std::optional<std::string>("earlier paste"));
  EXPECT_EQ(clip_->content(), (ClipboardSnapshot{{{FakeClipboard::TEXT, "user text"}}}));
}

// A failure ends the run where it happens; what reached the clipboard is known all the same, so
// the later restore can tell our paste from the user's own copy.
TEST_F(TypingRunTest, FailureStopsTheRunAndKeepsWhatWasPasted) {
  const TypingPlan plan = typing_plan(text_change("a", "b"), true, PasteWay::ctrl_v);
  struct Case {
    const char* what;
    int sends_before_failure;  // -1: the keyboard never fails
    bool clipboard_fails;
    PlanLines want;  // the calls tried
    std::optional<std::string> pasted;
  } cases[] = {
      {"the paste key fails",
       1,
       false,
       {"key backspace", "pause 0.004", "clip.write b", "pause 0.08"},
       "b"},
      {"the backspace fails", 0, false, {}, std::nullopt},
      {"the clipboard write fails",
       -1,
       true,
       {"key backspace", "pause 0.004", "clip.write b"},  // tried, and nothing after it
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal_->clear();
    kb_->fail_sends_after(c.sends_before_failure);
    clip_->fail_writes(c.clipboard_fails);
    std::optional<std::string> pasted;
    EXPECT_ANY_THROW(run_typing_plan(plan, *kb_, *clip_, *clock_, pasted));
    EXPECT_EQ(journal_->entries(), c.want);
    EXPECT_EQ(pasted, c.pasted);
  }
}

}  // namespace
}  // namespace tovalen
