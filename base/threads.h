#pragma once
// Every background thread of the program starts here: named, and whatever escapes its body
// becomes a crash record that ends that thread only.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovalen {

class Clock;

// A thread that nothing waits for: only for a body that uses nothing its starter may destroy
// (what it needs it owns, or shares with a shared_ptr, or lives for the whole process).
void start_thread(const std::string& name, std::function<void()> body);

// The threads of one owner: started by name, told to stop, joined. Declared after everything
// its bodies use, so that the owner's destruction stops and joins them before that goes. A body
// never holds the last reference to its group's owner: the group cannot end on its own thread.
class ThreadGroup {
 public:
  // Why a wait() ended.
  enum class WaitEnd { stopped, woken, timed_out };

  ThreadGroup() = default;
  // stop(), then join().
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread named `name`. False, with nothing started, once stop() was
  // called. Throws when the system has no thread to give.
  bool start(const std::string& name, std::function<void()> body);

  // From now on stopping() holds, every wait() ends at once and start() starts nothing.
  void stop();
  bool stopping() const;
  // Ends the wait() under way, or else the next one, early (one wake for one wait).
  void wake();
  // A body's pause: `seconds` on `clock` at most, ended early by stop() or wake().
  WaitEnd wait(Clock& clock, double seconds);

  // Returns once every thread of the group has ended, those started while it waits included.
  // Does not stop them. A thread of the group cannot join it (std::system_error).
  void join();

  // Threads whose body has not returned yet.
  std::size_t running() const;

 private:
  struct Member;

  mutable std::mutex mu_;
  std::condition_variable cv_;  // stop, wake, a member assigned or ended
  bool stop_ = false;
  bool woken_ = false;
  std::size_t running_ = 0;
  std::vector<std::shared_ptr<Member>> members_;  // not yet joined
  std::mutex join_mu_;                            // one join() at a time
};

}  // namespace tovalen
