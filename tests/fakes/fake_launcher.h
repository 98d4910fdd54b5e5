#pragma once
// A launcher for tests: records what it was asked to start; can be told to fail, or to find a
// program one this system cannot run.
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace tovalen {

class FakeLauncher : public Launcher {
 public:
  struct Start {
    std::chrono::seconds delay;
    std::string program;
    std::vector<std::string> args;
  };
  void start_after(std::chrono::seconds delay, const std::string& program,
                   const std::vector<std::string>& args) override {
    if (fail) throw std::runtime_error("cannot start /bin/sh: Resource temporarily unavailable");
    std::lock_guard<std::mutex> lock(mu_);
    starts_.push_back({delay, program, args});
  }
  std::string cannot_run(const std::string&) override {
    std::lock_guard<std::mutex> lock(mu_);
    return refusal;
  }
  void refuse(std::string why) {
    std::lock_guard<std::mutex> lock(mu_);
    refusal = std::move(why);
  }
  std::vector<Start> starts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return starts_;
  }
  std::atomic<bool> fail{false};

 private:
  mutable std::mutex mu_;
  std::vector<Start> starts_;
  std::string refusal;
};

}  // namespace tovalen
