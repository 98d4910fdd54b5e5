#include <cstdlib>

#include "base/environment.h"

namespace tovalen {

std::optional<std::string> env_var(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

}  // namespace tovalen
