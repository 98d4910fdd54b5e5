// Launcher on POSIX: /bin/sh -c with the delay in the shell, started by posix_spawn in a session
// of its own with only /dev/null for its standard streams and every other descriptor closed.
// Nobody waits for it: once we end, init takes it over.
#include "platform/linux/launcher_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <stdexcept>

#include "platform/launcher.h"

extern char** environ;

namespace tovalen {

namespace {

constexpr const char* SHELL = "/bin/sh";
constexpr const char* NOWHERE = "/dev/null";
constexpr int FIRST_UNINHERITED_FD = 3;

bool plain_word(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '_' || c == '.' || c == '-' || c == ':' || c == ',';
    if (!ok) return false;
  }
  return true;
}

// "/NAME=value" keeps its name bare and quotes its value; any other word is quoted unless plain.
std::string shell_word(const std::string& arg) {
  const auto eq = arg.find('=');
  if (!arg.empty() && arg[0] == '/' && eq != std::string::npos && plain_word(arg.substr(0, eq)))
    return arg.substr(0, eq + 1) + shell_quote(arg.substr(eq + 1));
  return plain_word(arg) ? arg : shell_quote(arg);
}

class PosixLauncher : public Launcher {
 public:
  void start_after(std::chrono::seconds delay, const std::string& program,
                   const std::vector<std::string>& args) override {
    std::string command = delayed_shell_command(delay, program, args);
    std::string sh = SHELL, dash_c = "-c";
    char* argv[] = {sh.data(), dash_c.data(), command.data(), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, NOWHERE, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, NOWHERE, O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, FIRST_UNINHERITED_FD);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Our threads block signals and ignore SIGPIPE; the shell starts with the defaults.
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&reset, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &reset);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, SHELL, &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
      throw std::runtime_error(std::string("cannot start ") + SHELL + ": " + std::strerror(rc));
  }
};

}  // namespace

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string delayed_shell_command(std::chrono::seconds delay, const std::string& program,
                                  const std::vector<std::string>& args) {
  std::string out =
      "sleep " + std::to_string(delay.count()) + " >/dev/null; " + shell_quote(program);
  for (const auto& a : args) out += " " + shell_word(a);
  return out;
}

std::shared_ptr<Launcher> make_launcher() {
  return std::make_shared<PosixLauncher>();
}

}  // namespace tovalen
