// Typing into the focused field: backspaces for what differs from the text typed before, the new
// tail pasted through the clipboard (with the paste key of the focused program, or typed key by
// key where it has none), and the user's clipboard put back afterwards.
#include "dictation/typist.h"

#include <string>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "dictation/paste_keys.h"
#include "dictation/typing_plan.h"
#include "dictation/typing_run.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"

namespace tovalen {

namespace {

constexpr double CLIP_RESTORE = 0.7;  // final text typed → clipboard written back

}  // namespace

Typist::Typist(std::function<Keyboard&()> keyboard, std::function<Clipboard&()> clipboard,
               Clock& clock)
    : keyboard_(std::move(keyboard)), clipboard_(std::move(clipboard)), clock_(clock) {}

void Typist::_type_for(std::uint64_t owner, const std::string& new_text,
                       const std::function<bool(const std::string& typed)>& only_if) {
  std::lock_guard<std::mutex> lock(_type_lock);
  // Only what this owner typed itself, and nothing typed since by anyone else, may be taken
  // back: another owner's text (a paste-last, another dictation) is never backspaced over.
  const std::string old = typed_for == owner ? _typed : std::string();
  if (only_if && !only_if(old)) return;
  const TextChange change = text_change(old, new_text);
  if (change.none()) return;

  if (!_clip_saved) {
    // A restore of the previous dictation that has not run yet still holds the user's
    // clipboard; while the clipboard shows only our last paste, that snapshot is the one to keep.
    bool take_pending = false;
    if (clip_pending) {
      try {
        take_pending = clip_pasted && clipboard_().read_text() == *clip_pasted;
      } catch (...) {
      }
    }
    if (take_pending) {
      _clip_saved = std::move(clip_pending);
    } else {
      try {
        _clip_saved = clipboard_().save();
      } catch (...) {
        _clip_saved = ClipboardSnapshot{{}, false};
      }
    }
    clip_pending.reset();
    if (!_clip_saved->complete)
      log("clipboard: too large to keep whole; the text is typed, the clipboard left alone");
  }

  // A clipboard too large to snapshot whole would be lost to the paste: it stays untouched. The
  // focused program is asked for its paste key only when something is to be pasted.
  const bool whole = _clip_saved->complete;
  const PasteWay way =
      whole && !change.add.empty() ? paste_way(keyboard_().focused_app()) : PasteWay::typed;
  run_typing_plan(typing_plan(change, whole, way), keyboard_(), clipboard_(), clock_, clip_pasted);
  _typed = new_text;
  typed_for = owner;
}

void Typist::_restore_clip() {
  std::uint64_t number;
  {
    std::lock_guard<std::mutex> lock(_type_lock);
    if (!_clip_saved) return;
    if (!_clip_saved->complete) {
      _clip_saved.reset();  // never written by us: nothing to put back
      return;
    }
    clip_pending = std::move(_clip_saved);
    _clip_saved.reset();
    number = ++clip_restores;
  }
  threads_.start("clip-restore", [this, number] {
    clock_.sleep_s(CLIP_RESTORE);
    // Under the lock, so the write-back never falls between a paste's clipboard write and its
    // keystroke.
    std::lock_guard<std::mutex> lock(_type_lock);
    if (clip_restores != number || !clip_pending) return;  // taken over by a later dictation
    const ClipboardSnapshot snap = std::move(*clip_pending);
    clip_pending.reset();
    try {
      // Only while the clipboard still shows our paste: anything else the user put there stays.
      if (clip_pasted && clipboard_().read_text() == *clip_pasted) clipboard_().restore(snap);
    } catch (...) {
    }
  });
}

void Typist::paste_last(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(_type_lock);
    _typed.clear();
    typed_for = PASTE_LAST_OWNER;
  }
  _type_for(PASTE_LAST_OWNER, text);
  _restore_clip();
}

void Typist::_hand_over_clipboard() {
  std::lock_guard<std::mutex> lock(_type_lock);
  // Only a program that pasted ever held the clipboard.
  if (!clip_pasted || clip_handed_over) return;
  clip_handed_over = true;
  HandOver outcome = HandOver::not_ours;
  try {
    if (clip_pending) {
      const ClipboardSnapshot snap = std::move(*clip_pending);
      clip_pending.reset();
      ++clip_restores;  // the waiting restore thread finds nothing left to do
      if (clipboard_().read_text() == *clip_pasted) clipboard_().restore(snap);
    }
  } catch (...) {
  }
  try {
    outcome = clipboard_().hand_over();
  } catch (const std::exception& e) {
    log(std::string("clipboard: hand-over failed: ") + e.what());
    return;
  }
  switch (outcome) {
    case HandOver::not_ours:
      return;
    case HandOver::kept:
      log("clipboard: handed to the clipboard manager");
      return;
    case HandOver::no_manager:
      log("clipboard: no clipboard manager runs; the clipboard empties as the program ends");
      return;
    case HandOver::refused:
      log("clipboard: the clipboard manager did not take the clipboard");
      return;
  }
}

}  // namespace tovalen
