#pragma once
// A signature check for tests: answers what the test set, and keeps the paths it was asked about.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/code_signing.h"

namespace tovalen {

class FakeCodeSigning : public CodeSigning {
 public:
  SignatureCheck verify(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    paths_.push_back(path);
    return answer_;
  }
  void answer(SignatureCheck check) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = std::move(check);
  }
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> lock(mu_);
    return paths_;
  }

 private:
  mutable std::mutex mu_;
  SignatureCheck answer_{false, "", "not signed"};
  std::vector<std::string> paths_;
};

}  // namespace tovalen
