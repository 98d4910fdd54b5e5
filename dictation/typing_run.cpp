/*
 * Dispatches by kind to the keyboard, the clipboard or the clock on the calling thread, so the
 * typist holds its lock through the pauses.
 */
#include "dictation/typing_run.h"

#include "base/clock.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"

namespace tovalen {

void run_typing_plan(const TypingPlan& plan, Keyboard& keyboard, Clipboard& clipboard, Clock& clock,
                     std::optional<std::string>& pasted) {
  for (const TypingStep& step : plan) {
    switch (step.kind) {
      case TypingStep::Kind::key:
        keyboard.send(step.text);
        break;
      case TypingStep::Kind::type_text:
        keyboard.type_text(step.text);
        break;
      case TypingStep::Kind::write_clipboard:
        clipboard.write_text(step.text);
        // Follows the write: if that throws, `pasted` still names the earlier text.
        pasted = step.text;
        break;
      case TypingStep::Kind::pause:
        clock.sleep_s(step.seconds);
        break;
    }
  }
}

}  // namespace tovalen
