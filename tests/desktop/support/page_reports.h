#pragma once
// What a page under test reported through its bridge's "report" operation, by tag.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/json_text.h"

namespace tovalen::shelltest {

class PageReports {
 public:
  void put(const std::string& tag, Json value) {
    std::lock_guard<std::mutex> lock(mu_);
    got_[tag] = std::move(value);
    cv_.notify_all();
  }
  // Takes the report for `tag`; nothing when none came within `limit`.
  std::optional<Json> wait(const std::string& tag, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return got_.count(tag) > 0; })) return std::nullopt;
    Json v = std::move(got_[tag]);
    got_.erase(tag);
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Json> got_;
};

}  // namespace tovalen::shelltest
