// The fakes held to the facilities' contracts (the X11 implementations run the same bodies in
// the desktop tests).
#include "tests/contract/clipboard_contract.h"
#include "tests/contract/keyboard_contract.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/fakes/fake_keyboard.h"

namespace tovalen::contract {
namespace {

struct FakeClipboardBackend {
  std::shared_ptr<Clipboard> clip = std::make_shared<FakeClipboard>();
  std::shared_ptr<Clipboard> clipboard() { return clip; }
};

struct FakeKeyboardBackend {
  std::shared_ptr<FakeKeyboard> kb = std::make_shared<FakeKeyboard>();
  std::shared_ptr<Keyboard> keyboard() { return kb; }
  void hold(const std::string& name) { kb->press(name); }
  void let_go(const std::string& name) { kb->release(name); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, ClipboardContract, FakeClipboardBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, KeyboardContract, FakeKeyboardBackend);

}  // namespace
}  // namespace tovalen::contract
