// Placeholder until the Win32 clipboard lands: reads and writes fail with a clear text, a
// snapshot is empty.
#include "base/log.h"
#include "platform/clipboard.h"

namespace tovalen {

namespace {

const char* const UNAVAILABLE = "clipboard not available in this Windows build yet";

class UnavailableClipboard final : public Clipboard {
 public:
  UnavailableClipboard() { log(UNAVAILABLE); }
  std::string read_text() override { throw ClipboardError(UNAVAILABLE); }
  void write_text(const std::string&) override { throw ClipboardError(UNAVAILABLE); }
  ClipboardSnapshot save() override { return {}; }
  void restore(const ClipboardSnapshot&) override {}
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() {
  return std::make_shared<UnavailableClipboard>();
}

}  // namespace tovalen
