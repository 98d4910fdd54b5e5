#pragma once
// What a test page reported through its `report` operation, by tag, for a test to wait on; its
// `probe(tag, op, args)` calls; and the window's loop run around a test's driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/api.h"
#include "base/json_text.h"
#include "platform/webview.h"

namespace tovalen::apptest {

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
    std::optional<Json> v = wait(tag, std::chrono::seconds(30));
    if (!v) throw std::runtime_error("no report for " + tag);
    return *v;
  }
  // The report for `tag`, or nothing when none came within `limit`.
  std::optional<Json> wait(const std::string& tag, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return got_.count(tag) > 0; })) return std::nullopt;
    Json v = got_[tag];
    got_.erase(tag);
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Json> got_;
};

// Has the page make one bridge call and waits for its report of how the promise settled.
inline Json probe(WebView& window, Reports& reports, const std::string& tag, const std::string& op,
                  const Json& args = Json::array()) {
  window.eval("probe(" + json_string_literal(tag) + "," + json_string_literal(op) + "," +
              json_text(args) + ")");
  return reports.take(tag);
}

// Runs the GUI loop on this thread with `driver` as the ready handler. Ends the loop in any
// case, so a failing driver cannot hang the test; answers whether the loop returned.
inline bool run_window(WebView& window, Api& api, const std::function<void()>& driver) {
  std::atomic<bool> done{false};
  window.run([&] {
    try {
      driver();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "driver: " << e.what();
    }
    done = true;
    api.quitting = true;
    window.destroy();
  });
  return done;
}

}  // namespace tovalen::apptest
