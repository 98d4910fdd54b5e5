#include "platform/linux/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include "base/environment.h"
#include "base/path_utf8.h"

namespace tovalen {

std::optional<std::filesystem::path> user_home() {
  if (auto home = env_var("HOME"); home && !home->empty()) return path_of_utf8(*home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return path_of_utf8(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* under_home) {
  if (auto dir = env_var(variable); dir && dir->starts_with('/')) return path_of_utf8(*dir);
  auto home = user_home();
  if (!home) return std::nullopt;
  return *home / under_home;
}

}  // namespace tovalen
