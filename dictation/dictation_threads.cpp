#include "dictation/dictation_threads.h"

#include <chrono>
#include <thread>

#include "app/api.h"
#include "app/threads.h"

namespace tovalen {

namespace {

struct Counted {
  explicit Counted(std::atomic<int>& n) : n(n) {}
  ~Counted() { --n; }
  std::atomic<int>& n;
};

}  // namespace

void start_dictation_thread(Api& api, const std::string& name, std::function<void()> body) {
  ++api._dictation_threads;
  try {
    start_thread(name, [&api, body = std::move(body)] {
      Counted counted(api._dictation_threads);
      body();
    });
  } catch (...) {
    --api._dictation_threads;
    throw;
  }
}

void sleep_s(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double monotonic_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace tovalen
