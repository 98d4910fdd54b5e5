#pragma once
// The local backend program for the page's end-to-end run: on a port of the kernel's choice,
// with its own data folder and phrase grammar, and carrying the run's marker in its environment
// so that the test can see whether it outlives the run. Ended by its PID.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/backend_process.h"

namespace tovalen::pagee2e {

namespace fs = std::filesystem;

class BackendProgram {
 public:
  // `marker` is NAME=VALUE, added to the inherited environment.
  BackendProgram(const fs::path& dir, const fs::path& grammar, const std::string& marker)
      : process_(dir, dir / "backend-data", {"--grammar", grammar.string()}, {marker}) {}

  int wait_port(std::chrono::milliseconds limit) { return process_.wait_port(limit); }

  // SIGTERM, then the wait: its exit status, or nothing when it did not exit on its own.
  std::optional<int> stop() {
    const int status = process_.stop(SIGTERM);
    if (status < 0 || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  std::string output() const { return process_.output(); }
  pid_t pid() const { return process_.pid(); }

 private:
  test::BackendProcess process_;
};

}  // namespace tovalen::pagee2e
