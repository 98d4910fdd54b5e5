#include <stdlib.h>

#include <cstdlib>

#include "base/environment.h"

namespace tovalen {

std::optional<std::string> env_var(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

bool set_env_var(const std::string& name, const std::optional<std::string>& value) {
  return (value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str())) == 0;
}

}  // namespace tovalen
