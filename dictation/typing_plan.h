#pragma once
// Typing a change into the focused field, as a list of steps: backspaces for what differs from
// the text typed before, then the new tail pasted through the clipboard (or typed key by key),
// with the pauses the field and the clipboard need between them. Pure: building a plan does no
// I/O and never waits; dictation/typing_run.h runs one.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/paste_keys.h"

namespace tovalen {

// What turns the typed text into the new one: code points to take back from its end, and the
// bytes to add after them.
struct TextChange {
  std::size_t back = 0;
  std::string add;
  bool none() const { return back == 0 && add.empty(); }
  bool operator==(const TextChange&) const = default;
};

// Compared code point by code point, so a letter that shares its lead byte with another, or a
// combining point after a letter, is taken back whole.
TextChange text_change(std::string_view typed, std::string_view next);

struct TypingStep {
  enum class Kind {
    key,              // send the key or combination `text` ("backspace", "ctrl+v")
    type_text,        // type `text` key by key
    write_clipboard,  // put `text` on the clipboard
    pause,            // wait `seconds`
  };
  Kind kind;
  std::string text;
  double seconds = 0;
  bool operator==(const TypingStep&) const = default;
};

using TypingPlan = std::vector<TypingStep>;

// The steps of `change`. `clipboard_whole` false (the user's clipboard could not be kept whole)
// types the tail key by key, whatever `way` says: pasting would lose what the clipboard held.
// An empty plan for a change that is none.
TypingPlan typing_plan(const TextChange& change, bool clipboard_whole, PasteWay way);

}  // namespace tovalen
