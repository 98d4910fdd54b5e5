// Launcher on POSIX: /bin/sh -c with the delay in the shell, started by posix_spawn in a session
// of its own with only /dev/null for its standard streams and every other descriptor closed.
// Nobody waits for it: once we end, init takes it over.
#include "platform/linux/launcher_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/launcher.h"

extern char** environ;

namespace tovalen {

namespace {

constexpr const char* SHELL = "/bin/sh";
constexpr const char* NOWHERE = "/dev/null";
constexpr int FIRST_UNINHERITED_FD = 3;
constexpr const char* OWN_EXECUTABLE = "/proc/self/exe";
constexpr const char* CANNOT_RUN = "this system cannot run the installer: ";
// e_ident's class and byte order, then e_type, then e_machine: all that decides where it runs.
constexpr std::size_t ELF_HEAD = 20;
constexpr std::size_t ELF_CLASS_AT = 4, ELF_DATA_AT = 5, ELF_MACHINE_AT = 18;

// The first `n` bytes of a file, or an error text.
bool read_head(const std::string& path, std::size_t n, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  out.assign(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  out.resize(got);
  return true;
}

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

  std::string cannot_run(const std::string& program) override {
    std::string head, own;
    if (!read_head(program, ELF_HEAD, head)) return CANNOT_RUN + head;
    if (!read_head(OWN_EXECUTABLE, ELF_HEAD, own)) own.clear();
    std::string why = posix_cannot_run_text(head, own);
    if (!why.empty()) return why;
    if (::access(program.c_str(), X_OK) != 0)
      return CANNOT_RUN + std::string("it may not be run (") + std::strerror(errno) + ")";
    return "";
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

std::string posix_cannot_run_text(std::string_view head, std::string_view own) {
  const std::string_view elf =
      "\x7f"
      "ELF";
  if (head.substr(0, 2) == "MZ") return CANNOT_RUN + std::string("it is a Windows program");
  if (head.substr(0, 2) == "#!") return "";
  if (head.substr(0, elf.size()) == elf) {
    const bool same = head.size() >= ELF_HEAD && own.size() >= ELF_HEAD &&
                      head[ELF_CLASS_AT] == own[ELF_CLASS_AT] &&
                      head[ELF_DATA_AT] == own[ELF_DATA_AT] &&
                      head.substr(ELF_MACHINE_AT, 2) == own.substr(ELF_MACHINE_AT, 2);
    return same ? "" : CANNOT_RUN + std::string("it is a program for another kind of machine");
  }
  return CANNOT_RUN + std::string("it is no program this system knows");
}

std::shared_ptr<Launcher> make_launcher() {
  return std::make_shared<PosixLauncher>();
}

}  // namespace tovalen
