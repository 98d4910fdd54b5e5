#pragma once
// A real clipboard manager of the desktop, running for the life of the object: the Xfce
// settings daemon's, which keeps every format a program hands it through the CLIPBOARD_MANAGER /
// SAVE_TARGETS protocol. (The clipboard history tools only own the selection, or keep text.)
#include <memory>

#include "tests/desktop/support/child_process.h"
#include "tests/desktop/support/dictation_rig.h"

namespace tovalen::testing {

class ClipboardManager {
 public:
  ClipboardManager()
      : child_(std::make_unique<Child>(
            std::vector<std::string>{"xfsettingsd", "--disable-wm-check", "--sm-client-disable"},
            nullptr, "/dev/null")) {
    running_ = eventually([] { return manager_owner() != 0; });
  }
  // Ended by its PID; waits until its selection is gone, so the next test sees no manager.
  ~ClipboardManager() {
    child_.reset();
    eventually([] { return manager_owner() == 0; });
  }
  ClipboardManager(const ClipboardManager&) = delete;
  ClipboardManager& operator=(const ClipboardManager&) = delete;

  bool running() const { return running_; }

  static Window manager_owner() { return selection_owner("CLIPBOARD_MANAGER"); }

 private:
  std::unique_ptr<Child> child_;
  bool running_ = false;
};

}  // namespace tovalen::testing
