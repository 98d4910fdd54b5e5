#pragma once
// The shell for unit tests: records the files it was asked to open; can be told to fail.
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace tovalen {

class FakeShell : public Shell {
 public:
  void open_file(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    opened_.push_back(path);
    if (fail) throw std::runtime_error("no application is associated");
  }
  std::vector<std::string> opened() const {
    std::lock_guard<std::mutex> lock(mu_);
    return opened_;
  }
  bool fail = false;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

}  // namespace tovalen
