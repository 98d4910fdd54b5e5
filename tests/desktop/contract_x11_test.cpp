// The X11 clipboard and keyboard held to the facilities' contracts, on the private desktop (the
// fakes run the same bodies in the unit tests).
#include "tests/contract/clipboard_contract.h"
#include "tests/contract/keyboard_contract.h"
#include "tests/desktop/support/child_process.h"

namespace tovalen::contract {
namespace {

struct X11ClipboardBackend {
  std::shared_ptr<Clipboard> clip = make_clipboard();
  std::shared_ptr<Clipboard> clipboard() { return clip; }
};

struct X11KeyboardBackend {
  std::shared_ptr<Keyboard> kb = make_keyboard();
  std::shared_ptr<Keyboard> keyboard() { return kb; }
  // xdotool takes the same names for the keys the contract holds.
  void hold(const std::string& name) { ASSERT_EQ(testing::run({"xdotool", "keydown", name}), 0); }
  void let_go(const std::string& name) { ASSERT_EQ(testing::run({"xdotool", "keyup", name}), 0); }
  ~X11KeyboardBackend() { testing::run({"xdotool", "keyup", "ctrl", "alt", "shift", "super"}); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(X11, ClipboardContract, X11ClipboardBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(X11, KeyboardContract, X11KeyboardBackend);

}  // namespace
}  // namespace tovalen::contract
