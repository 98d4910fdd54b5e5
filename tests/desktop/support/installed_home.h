#pragma once
// The installed program's world for the tests of the Linux installer: a private home with the
// environment a desktop session there would give, the program named by a menu entry, and an
// installer for a newer build made and signed the way the build makes and signs its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/desktop/support/app_program.h"
#include "tests/support/free_port.h"
#include "tests/support/signed_fixtures.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace tovalen::installtest {

namespace fs = std::filesystem;
using apptest::log_messages;
using apptest::read_text;

inline const fs::path SOURCE = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path();
inline const fs::path BUILT_INSTALLER = fs::path(TOVALEN_BINARY_DIR) / "Tovalen-Setup.run";

// A home of its own, and the environment a desktop session there would give.
struct Home {
  Home() {
    fs::create_directories(run());
    fs::permissions(run(), fs::perms::owner_all);
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars.erase("XDG_DATA_HOME");
    vars.erase("XDG_CONFIG_HOME");
    vars["HOME"] = home().string();
    vars["XDG_RUNTIME_DIR"] = run().string();
    vars["TOVALEN_IPC_PORT"] = std::to_string(test::free_port());
    // No manifest anywhere: the update check fails quietly.
    vars["TOVALEN_UPDATE_URL"] = "http://127.0.0.1:" + std::to_string(test::free_port()) + "/x";
    for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  }
  ~Home() {
    for (pid_t p : installed_running()) ::kill(p, SIGKILL);
  }
  fs::path home() const { return dir / "home"; }
  fs::path run() const { return dir / "run"; }
  fs::path program_folder() const { return home() / ".local/lib/tovalen"; }
  fs::path menu_entry() const { return home() / ".local/share/applications/tovalen.desktop"; }
  fs::path icon() const { return home() / ".local/share/icons/hicolor/64x64/apps/tovalen.png"; }
  fs::path autostart() const { return home() / ".config/autostart/tovalen.desktop"; }
  fs::path log() const { return program_folder() / "startup.log"; }
  // Replaces one variable of the environment.
  void set_env(const std::string& name, const std::string& value) {
    for (auto& kv : env)
      if (kv.rfind(name + "=", 0) == 0) kv = name + "=" + value;
    if (std::none_of(env.begin(), env.end(),
                     [&](const std::string& kv) { return kv.rfind(name + "=", 0) == 0; }))
      env.push_back(name + "=" + value);
  }

  // Starts `argv` in this home; its pid.
  pid_t spawn(const std::vector<std::string>& argv, const fs::path& out) const {
    std::vector<std::string> args = argv, vars = env;
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    for (auto& s : vars) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
  }
  // Runs `argv` to its end; its exit status, its output in `out`.
  int run_to_end(const std::vector<std::string>& argv, std::string& out) const {
    const fs::path file = dir / "command.out";
    fs::remove(file);
    const pid_t pid = spawn(argv, file);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    out = read_text(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Processes running the installed program (the front, or the full program it became).
  std::vector<pid_t> installed_running() const {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
      if (exe == program_folder() / "tovalen" || exe == program_folder() / "tovalen-app")
        out.push_back(std::stoi(name));
    }
    return out;
  }
  bool logged(const std::string& line) const {
    const auto l = log_messages(read_text(log()));
    return std::find(l.begin(), l.end(), line) != l.end();
  }

  test::TempDir dir;
  std::vector<std::string> env;
};

// The program named by a desktop entry's Exec line (one quoted word, as the installer writes).
inline std::string exec_program(const std::string& entry) {
  const auto at = entry.find("\nExec=\"");
  if (at == std::string::npos) return "";
  const auto from = at + 7, to = entry.find('"', from);
  return to == std::string::npos ? "" : entry.substr(from, to - from);
}

// A second installer like the built one, for the build with version `code`, made and signed by
// the script the build runs when given a code-signing certificate (a detached CMS signature
// appended, which the shell header must step over).
inline fs::path newer_installer(const fs::path& dir, const std::string& code) {
  const fs::path ui = dir / "ui-newer";
  fs::create_directories(ui);
  for (const auto& e : fs::directory_iterator(SOURCE / "ui"))
    if (e.is_regular_file()) fs::copy_file(e.path(), ui / e.path().filename());
  std::ofstream(ui / "version.txt", std::ios::trunc) << code << "\n";
  const fs::path out = dir / "Tovalen-Setup-newer.run";
  const fs::path& keys = test::signed_fixtures();
  const std::string cmd =
      "'" + (SOURCE / "installer/linux/build_installer.sh").string() + "' '" + out.string() +
      "' '" + (fs::path(TOVALEN_BINARY_DIR) / "tovalen").string() + "' '" + ui.string() + "' '" +
      (keys / "publisher.pem").string() + "' '" + (keys / "publisher.key").string() + "'";
  return std::system(cmd.c_str()) == 0 ? out : fs::path();
}

}  // namespace tovalen::installtest
