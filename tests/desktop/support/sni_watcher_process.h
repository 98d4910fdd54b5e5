#pragma once
// Starts support/sni_watcher.py (a tray host and notification server on the test's D-Bus)
// reads the lines it reports and sends it commands. The process is ended by its PID when the object
// goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tovalen::desktop {

class SniWatcherProcess {
 public:
  // Without `tray_host` it serves notifications only, as a desktop without a tray does.
  explicit SniWatcherProcess(bool tray_host = true) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string script =
        std::string(TOVALEN_TEST_SOURCE_DIR) + "/desktop/support/sni_watcher.py";
    // Debian's interpreter: it has python3-dbus and python3-gi, a user's python3 may not.
    std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"),
                            const_cast<char*>(script.c_str())};
    if (!tray_host) argv.push_back(const_cast<char*>("--notifications-only"));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start the watcher");
    }
  }
  ~SniWatcherProcess() { stop(); }
  SniWatcherProcess(const SniWatcherProcess&) = delete;
  SniWatcherProcess& operator=(const SniWatcherProcess&) = delete;

  // The next line that starts with `prefix` (earlier other lines are skipped), or nothing
  // when none came within `limit`. The limit only bounds a broken run.
  std::optional<std::string> wait_line(const std::string& prefix,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_child_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(from_child_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  const std::vector<std::string>& lines() const { return lines_; }

  // A command line to the watcher (see sni_watcher.py); false when it cannot be written.
  bool send(const std::string& command) {
    const std::string line = command + "\n";
    return to_child_ >= 0 &&
           write(to_child_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
    to_child_ = from_child_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

}  // namespace tovalen::desktop
