#pragma once
// An environment variable changed for the object's lifetime (programs started meanwhile
// inherit it); what was there before is put back, an unset variable unset again.
#include <optional>
#include <string>
#include <utility>

#include "base/environment.h"

namespace tovalen::test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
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

}  // namespace tovalen::test
