#include "base/clock.h"

#include <chrono>
#include <thread>

namespace tovalen {

namespace {

class RealClock : public Clock {
 public:
  double now_s() override { return monotonic_s(); }
  void sleep_s(double seconds) override { tovalen::sleep_s(seconds); }
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double seconds,
                const std::function<bool()>& done) override {
    return cv.wait_for(lock, std::chrono::duration<double>(seconds), done);
  }
};

}  // namespace

std::shared_ptr<Clock> make_real_clock() {
  return std::make_shared<RealClock>();
}

void sleep_s(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double monotonic_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace tovalen
