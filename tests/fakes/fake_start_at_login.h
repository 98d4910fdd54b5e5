#pragma once
// Start at login for unit tests: remembers the last program it was given; can be told to fail.
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/start_at_login.h"

namespace tovalen {

class FakeStartAtLogin : public StartAtLogin {
 public:
  bool enabled() override {
    std::lock_guard<std::mutex> lock(mu_);
    return !program_.empty();
  }
  void set(bool on, const std::string& program) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!failure_.empty()) throw std::runtime_error(failure_);
    program_ = on ? program : "";
  }
  std::string program() {
    std::lock_guard<std::mutex> lock(mu_);
    return program_;
  }
  void fail_with(std::string why) {
    std::lock_guard<std::mutex> lock(mu_);
    failure_ = std::move(why);
  }

 private:
  std::mutex mu_;
  std::string program_;
  std::string failure_;
};

}  // namespace tovalen
