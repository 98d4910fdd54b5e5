#pragma once
// What the program reads of the machine: its identifier, host name and environment.
#include <memory>
#include <optional>
#include <string>

namespace tovalen {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual std::string machine_id() = 0;  // empty when unreadable
  virtual std::optional<std::string> host_name() = 0;
  virtual std::optional<std::string> env(const std::string& name) = 0;
  virtual std::string executable_path() = 0;
};

std::shared_ptr<SystemInfo> make_system_info();

}  // namespace tovalen
