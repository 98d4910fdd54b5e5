#pragma once
// What the tests of the real program on its real page share: where the page is, the bounds of a
// broken run, the desktop settings that let a window settle, the program's log and window, a
// backend held still, and the check that nothing a run started outlives it.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None and Bool.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/page_e2e_desktop.h"

namespace tovalen::pagee2e {

namespace fs = std::filesystem;
using apptest::log_messages;
using apptest::Program;
using apptest::ProgramDir;
using apptest::read_text;
using namespace std::chrono_literals;

inline const fs::path REAL_PAGE = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path() / "ui";

// Bounds on a broken run, not measures of speed.
inline constexpr auto START_LIMIT = 60s;
inline constexpr auto STEP_LIMIT = 30s;

// The default English shortcut of a fresh settings file.
inline const std::string SHORTCUT = "ctrl+alt+e";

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

// The backend's grammar: `phrases`, a line each, in `file` (its folder made as needed).
inline void write_grammar(const fs::path& file, const std::vector<std::string>& phrases) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file);
  for (const std::string& phrase : phrases) out << phrase << "\n";
}

// The program's own logs, for a failed test's output.
inline std::string program_logs(const ProgramDir& dir) {
  return "startup.log:\n" + read_text(dir.log()) + "\ncrash.log:\n" + read_text(dir.crash_log());
}

// How many times the program's startup log holds `line` as a whole message.
inline std::size_t times_logged(const ProgramDir& dir, const std::string& line) {
  const auto lines = log_messages(read_text(dir.log()));
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The program's one visible window titled Tovalen, once its page has drawn itself; 0 (and a
// failure) when it never shows.
inline Window wait_for_page(apptest::XView& x, const ProgramDir& dir, Program& app) {
  std::optional<Window> w;
  EXPECT_TRUE(
      eventually([&] { return (w = x.the_visible_window(app.pid())).has_value(); }, START_LIMIT))
      << "no window; output:\n"
      << app.output();
  if (!w) return 0;
  EXPECT_TRUE(eventually([&] { return times_logged(dir, "get_state() called by the UI") > 0; },
                         START_LIMIT));
  EXPECT_TRUE(wait_screen_settled(*w, std::nullopt, STEP_LIMIT));
  return *w;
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
