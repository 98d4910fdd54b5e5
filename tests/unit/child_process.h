#pragma once
// Runs this test program again as a child with TOVALEN_TEST_ROLE set, so a test can watch a
// whole process crash, be killed or exit. A file registers its roles with ChildRole; the role
// runs from a static initialiser, before any test, and ends the child itself.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace tovalen::test {

constexpr const char* ROLE_VARIABLE = "TOVALEN_TEST_ROLE";
constexpr const char* ROLE_DIR_VARIABLE = "TOVALEN_TEST_ROLE_DIR";

// Registering a role runs it at once when this process is a child started for that role.
struct ChildRole {
  ChildRole(const std::string& name, const std::function<void(const std::filesystem::path&)>& run) {
    const char* role = std::getenv(ROLE_VARIABLE);
    const char* dir = std::getenv(ROLE_DIR_VARIABLE);
    if (!role || name != role || !dir) return;
    run(dir);
    std::_Exit(0);
  }
};

struct ChildResult {
  int status = -1;  // as waitpid gives it
  std::string out;
  std::string err;
  bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool killed_by(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
};

// Starts the role in a child working in `dir`, waits for it and collects its output.
inline ChildResult run_child(const std::string& role, const std::filesystem::path& dir) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (kv.rfind(std::string(ROLE_VARIABLE) + "=", 0) == 0) continue;
    if (kv.rfind(std::string(ROLE_DIR_VARIABLE) + "=", 0) == 0) continue;
    env_text.push_back(kv);
  }
  env_text.push_back(std::string(ROLE_VARIABLE) + "=" + role);
  env_text.push_back(std::string(ROLE_DIR_VARIABLE) + "=" + dir.string());
  std::vector<char*> envp;
  for (auto& kv : env_text) envp.push_back(kv.data());
  envp.push_back(nullptr);

  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto out_file = dir / "child.stdout";
  const auto err_file = dir / "child.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  ChildResult r;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = read_text(out_file);
  r.err = read_text(err_file);
  return r;
}

}  // namespace tovalen::test
