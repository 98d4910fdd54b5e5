#pragma once
// The keys held down, as one X connection learns them from XInput2 raw key events on the root
// window: once the stream runs, the state is known without asking the server. Raw events
// reach every client that asked for them, even while another client grabs the keyboard.
#include <X11/Xlib.h>

#include <array>

namespace tovalen {

class XKeyState {
 public:
  // Throws std::runtime_error when the server lacks XInput 2.2.
  explicit XKeyState(Display* dpy);

  bool watching() const { return watching_; }
  // Asks for the raw key and device events and reads the state the stream starts from.
  void watch();
  // Stops the stream; the state is read anew at the next watch().
  void unwatch();

  // Takes one event read from the connection: answers whether it was the stream's. A change
  // of the devices makes the state read anew.
  bool take(XEvent& e);
  // Reads the state from the server (one XQueryKeymap): after a layout or device change, when
  // an event may have been missed. Raw events already queued are older than the answer, and
  // applying them after it leaves each key as its last event had it, which the answer agrees
  // with.
  void reread();

  // One bit per keycode, as XQueryKeymap answers.
  const std::array<char, 32>& keys() const { return keys_; }

 private:
  void select(bool on);

  Display* dpy_;
  int opcode_ = 0;
  bool watching_ = false;
  std::array<char, 32> keys_{};
};

}  // namespace tovalen
