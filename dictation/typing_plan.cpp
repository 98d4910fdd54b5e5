/*
 * Cuts the common prefix off both texts, then turns the remainder into backspaces followed by one
 * ending: key-by-key typing or a clipboard paste.
 */
#include "dictation/typing_plan.h"

#include "base/utf8.h"

namespace tovalen {

namespace {

constexpr double CLIP_SETTLE = 0.08;  // clipboard write → paste keystroke
constexpr double CLIP_PASTE = 0.25;   // paste keystroke → next clipboard write
constexpr double BACKSPACE_GAP = 0.004;

}  // namespace

TextChange text_change(std::string_view typed, std::string_view next) {
  // "cat" to "car!" shares 2 bytes, giving back 1 and add "r!".
  const std::size_t p = utf8_common_prefix_bytes(typed, next);
  return TextChange{utf8_length(typed.substr(p)), std::string(next.substr(p))};
}

TypingPlan typing_plan(const TextChange& change, bool clipboard_whole, PasteWay way) {
  using Kind = TypingStep::Kind;
  TypingPlan plan;
  // Two steps per backspace, at most four for the tail: back 3 reserves 10.
  plan.reserve(change.back * 2 + 4);
  for (std::size_t i = 0; i < change.back; ++i) {
    plan.push_back({Kind::key, "backspace"});
    plan.push_back({Kind::pause, {}, BACKSPACE_GAP});
  }
  if (change.add.empty()) return plan;
  if (!clipboard_whole) way = PasteWay::typed;
  if (way == PasteWay::typed) {
    plan.push_back({Kind::type_text, change.add});
    return plan;
  }
  plan.push_back({Kind::write_clipboard, change.add});
  plan.push_back({Kind::pause, {}, CLIP_SETTLE});
  plan.push_back({Kind::key, paste_combo(way)});
  // Keeps a later clipboard write from replacing the text before the field reads it.
  plan.push_back({Kind::pause, {}, CLIP_PASTE});
  return plan;
}

}  // namespace tovalen
