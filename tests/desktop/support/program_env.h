#pragma once
// What the tests of the real program on its real page share: where the page is, the bounds of a
// broken run, the desktop settings that let a window settle, a backend held still, and the check
// that nothing a run started outlives it.
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/desktop/support/app_program.h"

namespace tovalen::pagee2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path REAL_PAGE = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path() / "ui";

// Bounds on a broken run, not measures of speed.
inline constexpr auto START_LIMIT = 60s;
inline constexpr auto STEP_LIMIT = 30s;

inline bool eventually(const std::function<bool()>& ok,
                       std::chrono::milliseconds limit = STEP_LIMIT) {
  return apptest::eventually(ok, limit);
}

// GTK settings under `config_home` with a caret that does not blink: a blinking one would keep
// the window from ever looking settled.
inline void write_steady_gtk_settings(const fs::path& config_home) {
  fs::create_directories(config_home / "gtk-3.0");
  std::ofstream(config_home / "gtk-3.0" / "settings.ini") << "[Settings]\n"
                                                             "gtk-cursor-blink=false\n";
}

// Waits for every process carrying `marker` to end, kills any still there, and says whether
// they had all ended on their own.
inline bool none_left_behind(const std::string& marker) {
  const bool gone = eventually([&] { return apptest::processes_marked(marker).empty(); });
  for (pid_t p : apptest::processes_marked(marker)) ::kill(p, SIGKILL);
  return gone;
}

// The backend held still (SIGSTOP): connections are taken by the kernel, nothing answers.
// Goes on again when the object goes, so that it can always be ended.
class Frozen {
 public:
  explicit Frozen(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Frozen() { thaw(); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;
  void thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

}  // namespace tovalen::pagee2e
