#pragma once
// The local backend program for the page's end-to-end run: on a port of the kernel's choice,
// with its own data folder and phrase grammar, and carrying the run's marker in its environment
// so that the test can see whether it outlives the run. Ended by its PID.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/read_text.h"

extern char** environ;

namespace tovalen::pagee2e {

namespace fs = std::filesystem;

class BackendProgram {
 public:
  // `marker` is NAME=VALUE, added to the inherited environment.
  BackendProgram(const fs::path& dir, const fs::path& grammar, const std::string& marker)
      : out_(dir / "backend.out") {
    std::vector<std::string> args = {fs::path(TOVALEN_BINARY_DIR) / "tovalen-backend",
                                     "--port",
                                     "0",
                                     "--data-dir",
                                     (dir / "backend-data").string(),
                                     "--grammar",
                                     grammar.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(marker);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start tovalen-backend");
    }
  }
  ~BackendProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  BackendProgram(const BackendProgram&) = delete;
  BackendProgram& operator=(const BackendProgram&) = delete;

  // The port of its "listening on" line; 0 when it ended or never said so within `limit`
  // (which only bounds a broken run).
  int wait_port(std::chrono::milliseconds limit) {
    static const std::regex LISTENING("listening on http://127\\.0\\.0\\.1:([0-9]+)");
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      std::smatch m;
      const std::string out = output();
      if (std::regex_search(out, m, LISTENING)) return std::stoi(m[1]);
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  // SIGTERM, then the wait: its exit status, or nothing when it did not exit on its own.
  std::optional<int> stop() {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
  }

  std::string output() const { return test::read_text(out_); }

 private:
  fs::path out_;
  pid_t pid_ = -1;
};

}  // namespace tovalen::pagee2e
