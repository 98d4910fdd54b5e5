#pragma once
// The system clipboard: plain text for pasting, and whole snapshots (every format the owner
// offers) so that the user's clipboard can be put back as it was, image or file list included.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovalen {

class ClipboardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ClipboardSnapshot {
  // (format name, bytes), e.g. ("UTF8_STRING", "..."), ("image/png", "..."). Empty: the
  // clipboard held nothing.
  std::vector<std::pair<std::string, std::string>> items;
  // False when the clipboard held more than could be taken (a format over the size limit, an
  // owner that did not answer): putting `items` back would destroy the rest, so the clipboard
  // must be left alone, neither pasted through nor restored.
  bool complete = true;
  bool operator==(const ClipboardSnapshot&) const = default;
};

// What became of the clipboard's content when the program handed it over before ending.
enum class HandOver {
  not_ours,    // another program holds the clipboard: nothing to hand over
  kept,        // the desktop's clipboard manager took a copy
  no_manager,  // no clipboard manager runs
  refused,     // the manager refused, or did not answer in time
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text as UTF-8. Throws ClipboardError when it holds no text or the read
  // times out.
  virtual std::string read_text() = 0;
  virtual void write_text(const std::string& text) = 0;
  // Everything the clipboard offers, each format up to a sane size. Never throws: what could
  // not be read whole gives a snapshot that is not `complete`.
  virtual ClipboardSnapshot save() = 0;
  // Offers the saved formats again; an empty snapshot clears the clipboard.
  virtual void restore(const ClipboardSnapshot& snap) = 0;
  // Before the program ends: while the clipboard holds what we offer, asks the desktop's
  // clipboard manager to keep a copy, so that the content outlives us (a bounded wait).
  virtual HandOver hand_over() = 0;
};

std::shared_ptr<Clipboard> make_clipboard();

}  // namespace tovalen
