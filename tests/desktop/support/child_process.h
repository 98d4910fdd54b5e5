#pragma once
// Small process helpers for the desktop tests: run a command to its end, keep a background
// program for the length of a test (ended by its PID), wait for a file's content.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace tovalen::testing {

inline pid_t spawn(const std::vector<std::string>& argv, const char* stdin_file = nullptr,
                   const char* stdout_file = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdin_file) posix_spawn_file_actions_addopen(&fa, 0, stdin_file, O_RDONLY, 0);
  if (stdout_file)
    posix_spawn_file_actions_addopen(&fa, 1, stdout_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Runs a command to its end; answers its exit status (-1 when it did not exit normally).
inline int run(const std::vector<std::string>& argv, const char* stdin_file = nullptr,
               const char* stdout_file = nullptr) {
  pid_t pid = spawn(argv, stdin_file, stdout_file);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A background program that is ended by its PID when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const char* stdin_file = nullptr,
                 const char* stdout_file = nullptr)
      : pid_(spawn(argv, stdin_file, stdout_file)) {}
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Polls `ok` until it holds or `limit` has passed, as test::eventually does, with a shorter
// default bound.
inline bool eventually(const std::function<bool()>& ok,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return test::eventually(ok, limit);
}

// A fresh private folder (test::fresh_dir), removed with the object; its paths as text.
class TempDir {
 public:
  TempDir() : path_(test::fresh_dir("test").string()) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tovalen::testing
