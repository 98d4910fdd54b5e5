#pragma once
// Folders that scripts/test-windows prepares on the Linux side and names in the environment by
// their Unix paths; Wine sees the Unix root as drive Z:.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/system_info.h"

namespace tovalen::test {

inline std::filesystem::path windows_path_of_unix(std::string unix_path) {
  std::replace(unix_path.begin(), unix_path.end(), '/', '\\');
  return std::filesystem::path("Z:" + unix_path);
}

// The folder named by `variable`, which the test stage sets.
inline std::filesystem::path stage_folder(const char* variable) {
  const auto value = make_system_info()->env(variable);
  if (!value || value->empty())
    throw std::runtime_error(std::string("the test stage sets ") + variable);
  return windows_path_of_unix(*value);
}

}  // namespace tovalen::test
