#pragma once
// Typing into the focused field and keeping the user's clipboard: the typed-text state, the lock
// that serialises every typing, and the write-back of the clipboard after a dictation. Built
// from the keyboard, the clipboard (both reached on first use) and the clock of its pauses.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/threads.h"
#include "platform/clipboard.h"

namespace tovalen {

class Clock;
class Keyboard;

class Typist {
 public:
  // The owner of a paste of the last dictation: no dictation's number.
  static constexpr std::uint64_t PASTE_LAST_OWNER = ~std::uint64_t{0};

  Typist(std::function<Keyboard&()> keyboard, std::function<Clipboard&()> clipboard, Clock& clock);
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

  // Brings the field from what `owner` typed before to `new_text`: its own earlier text is taken
  // back; anyone else's never is. `only_if`, when given, is asked under _type_lock with the typed
  // text; false types nothing. A failure of a key or of the clipboard is passed on.
  void _type_for(std::uint64_t owner, const std::string& new_text,
                 const std::function<bool(const std::string& typed)>& only_if = {});
  // Hands the saved clipboard to a write-back a moment later; returns at once.
  void _restore_clip();
  // Before the process ends: a restore still waiting runs now, and what we hold on the clipboard
  // goes to the desktop's clipboard manager. Once; logs the outcome.
  void _hand_over_clipboard();
  // The typing part of pasting the last dictation: typed under its own owner, so no dictation's
  // later diff counts it as its own, then the clipboard handed to its restore.
  void paste_last(const std::string& text);

  // Clipboard restores whose thread has not ended yet.
  std::size_t restores_running() const { return threads_.running(); }

  // ---- the typed-text state, guarded by _type_lock ------------------------------------------
  std::mutex _type_lock;
  std::string _typed;
  // Who typed `_typed`: a dictation's number, or PASTE_LAST_OWNER.
  std::uint64_t typed_for = 0;
  std::optional<ClipboardSnapshot> _clip_saved;
  std::optional<std::string> clip_pasted;  // the text we pasted last
  // The snapshot handed to a restore that has not run yet, and the number of the latest restore.
  // A dictation that types before that restore ran takes it over.
  std::optional<ClipboardSnapshot> clip_pending;
  std::uint64_t clip_restores = 0;
  bool clip_handed_over = false;

 private:
  std::function<Keyboard&()> keyboard_;
  std::function<Clipboard&()> clipboard_;
  Clock& clock_;
  // The restore threads use everything above: declared last, so they are joined first.
  ThreadGroup threads_;
};

}  // namespace tovalen
