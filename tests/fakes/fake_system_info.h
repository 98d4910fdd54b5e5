/*
 * Answers each query from a field that the test can replace at any time, with fixed defaults so
 * that results don't depend on the host. One mutex covers all fields and getters return copies, so
 * a test may change values while other threads ask. Each call locks separately: two queries in a
 * row can see values from before and after a change.
 */
#pragma once
// System information for unit tests: every value settable, nothing read from the machine.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system_info.h"

namespace tovalen {

class FakeSystemInfo : public SystemInfo {
 public:
  std::string machine_id() override {
    std::lock_guard<std::mutex> lock(mu_);
    return machine_id_;
  }
  std::optional<std::string> host_name() override {
    std::lock_guard<std::mutex> lock(mu_);
    return host_name_;
  }
  std::optional<std::string> env(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mu_);
    // find() rather than [], which would insert the name and make an unset variable look set to an
    // empty text.
    auto it = env_.find(name);
    if (it == env_.end()) return std::nullopt;
    return it->second;
  }
  std::string executable_path() override {
    std::lock_guard<std::mutex> lock(mu_);
    return executable_path_;
  }

  void set_machine_id(std::string id) {
    std::lock_guard<std::mutex> lock(mu_);
    machine_id_ = std::move(id);
  }
  // Nothing: the host name cannot be obtained.
  void set_host_name(std::optional<std::string> name) {
    std::lock_guard<std::mutex> lock(mu_);
    host_name_ = std::move(name);
  }
  void set_env(const std::string& name, std::string value) {
    std::lock_guard<std::mutex> lock(mu_);
    env_[name] = std::move(value);
  }
  void unset_env(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    // Erasing a name that isn't set does nothing.
    env_.erase(name);
  }
  void set_executable_path(std::string path) {
    std::lock_guard<std::mutex> lock(mu_);
    executable_path_ = std::move(path);
  }

 private:
  std::mutex mu_;
  std::string machine_id_ = "0123456789abcdef0123456789abcdef";
  std::optional<std::string> host_name_ = std::string("test-host");
  // Until set_env() adds more, env("USER") gives "tester" and other names give nullopt.
  std::map<std::string, std::string> env_{{"USER", "tester"}};
  std::string executable_path_ = "/opt/tovalen/tovalen";
};

}  // namespace tovalen
