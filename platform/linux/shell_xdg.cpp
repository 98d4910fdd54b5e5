#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/shell.h"

extern char** environ;

namespace tovalen {

namespace {

const char* const OPENER = "xdg-open";

class XdgShell final : public Shell {
 public:
  void open_file(const std::string& path) override {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener may start a long-lived application: it must not inherit our sockets or locks.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string file = path;
    char* argv[] = {const_cast<char*>(OPENER), file.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, OPENER, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
      throw std::runtime_error(std::string("cannot start xdg-open: ") + std::strerror(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR)
        throw std::runtime_error(std::string("xdg-open: ") + std::strerror(errno));
    }
    // xdg-open answers non-zero when no application is associated with the file.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("xdg-open failed with status " +
                               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
  }
};

}  // namespace

std::shared_ptr<Shell> make_shell() {
  return std::make_shared<XdgShell>();
}

}  // namespace tovalen
