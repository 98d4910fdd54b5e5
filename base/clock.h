#pragma once
// Monotonic time and pauses. The program runs on the real clock; tests put in one that runs the
// same pauses in virtual time, so the program's timings stay its own and no test sleeps them.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tovalen {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds of a monotonic clock.
  virtual double now_s() = 0;
  // Pauses the calling thread for `seconds`.
  virtual void sleep_s(double seconds) = 0;
  // Waits on `cv`, whose mutex `lock` holds, until `done()` holds or `seconds` have passed;
  // answers done(). Whoever makes done() true notifies `cv`.
  virtual bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        double seconds, const std::function<bool()>& done) = 0;
};

// The steady clock of the machine and real pauses.
std::shared_ptr<Clock> make_real_clock();

// The real clock's pause and time, for code that has no Clock of its own.
void sleep_s(double seconds);
double monotonic_s();

}  // namespace tovalen
