// The hand-over by execv: same process id, same environment and open descriptors (those marked
// close-on-exec aside).
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/sibling_program.h"

namespace tovalen {

namespace {

constexpr const char* OWN_EXECUTABLE = "/proc/self/exe";

}  // namespace

std::string exec_sibling(const std::string& name, char** argv) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(OWN_EXECUTABLE, buf, sizeof buf - 1);
  if (n <= 0) return std::string("cannot find the program's own folder: ") + std::strerror(errno);
  std::string path(buf, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
  ::execv(path.c_str(), argv);
  return path + ": " + std::strerror(errno);
}

}  // namespace tovalen
