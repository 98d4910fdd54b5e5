#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/threads.h"
#include "platform/shell.h"

extern char** environ;

namespace tovalen {

namespace {

const char* const OPENER = "xdg-open";
// Without a desktop environment xdg-open runs the viewer in the foreground and ends only when the
// viewer does; one still running after this long has found a viewer, which is all we wait for.
constexpr int OPENER_WAIT_MS = 5000;
constexpr auto OPENER_POLL = std::chrono::milliseconds(20);

// True once the child has ended within the wait (its status in `status`); false while it runs.
bool ended_within(pid_t pid, int timeout_ms, int& status) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (rc == 0) return false;
  }
  // The child has ended, or there is no pidfd to wait on: look at it now and then.
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR)
      throw std::runtime_error(std::string("xdg-open: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(OPENER_POLL);
  }
}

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
    if (!ended_within(pid, OPENER_WAIT_MS, status)) {
      // The viewer is open; it is reaped whenever the user closes it.
      start_thread("xdg-open", [pid] {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
      });
      return;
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
