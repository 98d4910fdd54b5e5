#pragma once
// One ordered record of what fake facilities were asked to do, shared by several fakes so that a
// test can check the order across them ("clip.write abc" before "key ctrl+v").
#include <mutex>
#include <string>
#include <vector>

namespace tovalen {

class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

}  // namespace tovalen
