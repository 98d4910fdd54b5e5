#pragma once
// A text field's text over time, sampled on a thread of its own: every change it went through.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/support/text_field.h"

namespace tovalen::testing {

class FieldHistory {
 public:
  explicit FieldHistory(const TextField& field) : field_(field) {
    thread_ = std::thread([this] {
      while (!stop_) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~FieldHistory() { stop(); }
  // Ends the sampling with one last look, so that the text the caller has just seen in the
  // field is the last one here too.
  void stop() {
    stop_ = true;
    if (!thread_.joinable()) return;
    thread_.join();
    sample();
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }

 private:
  void sample() {
    const std::string t = field_.text();
    std::lock_guard<std::mutex> lock(mu_);
    if (texts_.empty() || texts_.back() != t) texts_.push_back(t);
  }

  const TextField& field_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> texts_;
  std::thread thread_;
};

}  // namespace tovalen::testing
