#pragma once
// Runs a typing plan against the keyboard and the clipboard, its pauses on the given clock.
#include <optional>
#include <string>

#include "dictation/typing_plan.h"

namespace tovalen {

class Clipboard;
class Clock;
class Keyboard;

// The steps in order; the first failure of a key or of the clipboard is passed on and ends the
// run. `pasted` becomes each text written to the clipboard as soon as it is there, so that it
// tells the truth even when a later step fails.
void run_typing_plan(const TypingPlan& plan, Keyboard& keyboard, Clipboard& clipboard, Clock& clock,
                     std::optional<std::string>& pasted);

}  // namespace tovalen
