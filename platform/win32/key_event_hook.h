#pragma once
// A low-level keyboard hook on a thread of its own that counts the key events the system
// passes through it, so that an idle listener can sleep until one comes instead of polling.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/threads.h"

namespace tovalen {

class KeyEventHook {
 public:
  KeyEventHook() = default;
  ~KeyEventHook();  // stops
  KeyEventHook(const KeyEventHook&) = delete;
  KeyEventHook& operator=(const KeyEventHook&) = delete;

  // Installs the hook if it is not in place; false when the system refused it.
  bool start();
  // Removes the hook and ends its thread.
  void stop();
  bool running();

  // Key events seen since the hook was installed.
  std::uint64_t events();
  // Waits until more than `seen` events have come, or `longest` at most.
  void wait_past(std::uint64_t seen, std::chrono::duration<double> longest);
  // The async key state lags the hook, which runs before the system takes the event in: waits
  // (a few milliseconds at most) until the state of the last event's key says what it did.
  // False when it still did not (a loaded machine): that event is not seen yet.
  bool settle();

  // The hook's thread is the only one that calls this.
  void on_event(DWORD vk, bool down);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t events_ = 0;
  DWORD last_vk_ = 0;
  bool last_down_ = false;
  bool running_ = false;
  DWORD thread_id_ = 0;
  ThreadGroup thread_;
};

}  // namespace tovalen
