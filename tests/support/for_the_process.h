#pragma once
// An object that lives until the process ends, as the program's Api does, because threads it
// started may still use it. It is kept reachable, so a leak checker does not count it.
#include <mutex>
#include <vector>

namespace tovalen::test {

template <class T>
T* for_the_process(T* object) {
  static std::mutex mu;
  static auto* kept = new std::vector<void*>();
  std::lock_guard<std::mutex> lock(mu);
  kept->push_back(object);
  return object;
}

}  // namespace tovalen::test
