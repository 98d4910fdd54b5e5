// Placeholder until the Win32 keyboard lands: no key is ever down and nothing can be sent, so
// the listener idles and a paste fails with a clear text.
#include "base/log.h"
#include "platform/keyboard.h"

namespace tovalen {

namespace {

const char* const UNAVAILABLE = "keyboard not available in this Windows build yet";

class UnavailableKeyboard final : public Keyboard {
 public:
  UnavailableKeyboard() { log(UNAVAILABLE); }
  bool is_down(const std::string&) override { throw KeyboardError(UNAVAILABLE); }
  void send(const std::string&) override { throw KeyboardError(UNAVAILABLE); }
  std::string wait_combo() override { throw KeyboardError(UNAVAILABLE); }
  bool try_hotkey(const std::vector<std::string>&, const std::string&) override {
    throw KeyboardError(UNAVAILABLE);
  }
};

}  // namespace

std::shared_ptr<Keyboard> make_keyboard() {
  return std::make_shared<UnavailableKeyboard>();
}

}  // namespace tovalen
