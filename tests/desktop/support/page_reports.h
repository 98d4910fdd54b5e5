#pragma once
// What a test page reported through its `report` operation, by tag, for a test to wait on.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "app/json_text.h"

namespace tovalen::shelltest {

// What the page reported, by tag.
class Reports {
 public:
  void put(const std::string& tag, Json value) {
    std::lock_guard<std::mutex> lock(mu_);
    got_[tag] = std::move(value);
    cv_.notify_all();
  }
  // The report for `tag`; throws when it never comes (a hung promise).
  Json take(const std::string& tag) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return got_.count(tag) > 0; }))
      throw std::runtime_error("no report for " + tag);
    Json v = got_[tag];
    got_.erase(tag);
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Json> got_;
};

}  // namespace tovalen::shelltest
