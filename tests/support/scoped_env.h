#pragma once
// Environment variables changed for an object's lifetime (programs started meanwhile inherit
// them); what was there before is put back, an unset variable unset again.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/environment.h"

namespace tovalen::test {

class ScopedEnv {
 public:
  // Nothing for `value` unsets the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    old_ = env_var(name_);
    set_env_var(name_, value);
  }
  ~ScopedEnv() { set_env_var(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes made one by one, undone in reverse order when the object goes.
class ScopedEnvs {
 public:
  void set(const std::string& name, const std::string& value) {
    changes_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  void unset(const std::string& name) {
    changes_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  ~ScopedEnvs() {
    while (!changes_.empty()) changes_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> changes_;
};

}  // namespace tovalen::test
