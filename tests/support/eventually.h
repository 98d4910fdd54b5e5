#pragma once
// Polling until a condition holds, for tests that watch another thread or process.
#include <chrono>
#include <functional>
#include <thread>

namespace tovalen::test {

// Polls `ok` until it holds or `limit` has passed; answers whether it held. The limit only
// bounds a broken run; it is no measure of speed.
inline bool eventually(const std::function<bool()>& ok,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ok();
}

}  // namespace tovalen::test
