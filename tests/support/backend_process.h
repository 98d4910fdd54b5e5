#pragma once
// The real backend program (tovalen-backend) for a test: on a port of the kernel's choice, with
// its own data folder, its console output in a file; ended by its PID.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/read_text.h"

extern char** environ;

namespace tovalen::test {

class BackendProcess {
 public:
  // Output goes to dir/backend.out; `args` follow the port and data folder; each of `env`
  // (NAME=VALUE) is added to the inherited environment.
  BackendProcess(const std::filesystem::path& dir, const std::filesystem::path& data_dir,
                 const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : out_(dir / "backend.out") {
    std::vector<std::string> all = {std::filesystem::path(TOVALEN_BINARY_DIR) / "tovalen-backend",
                                    "--port", "0", "--data-dir", data_dir.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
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
  ~BackendProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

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

  // Sends `sig` and waits for the end: the wait status; -1 when it had already ended.
  int stop(int sig) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::string output() const { return read_text(out_); }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
};

}  // namespace tovalen::test
