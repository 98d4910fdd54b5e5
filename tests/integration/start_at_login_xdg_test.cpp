// Start at login on the Linux desktop: the autostart entry in the user's config folder, written
// whole and removed again; where the folder is comes from XDG_CONFIG_HOME, else HOME.
#include "platform/linux/start_at_login_xdg.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/start_at_login.h"
#include "tests/support/read_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

TEST(StartAtLoginXdg, ExecWords) {
  struct Case {
    const char* program;
    const char* word;
  } cases[] = {
      {"/home/u/.local/lib/tovalen/tovalen", "\"/home/u/.local/lib/tovalen/tovalen\""},
      {"/home/a b/t", "\"/home/a b/t\""},
      {"/h/\"q\"/$x/`c`/\\b", "\"/h/\\\"q\\\"/\\$x/\\`c\\`/\\\\b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_word(c.program), c.word) << c.program;
}

TEST(StartAtLoginXdg, TheAutostartEntryComesAndGoes) {
  // XDG_CONFIG_HOME counts only when absolute; else the folder under HOME.
  struct Case {
    const char* what;
    const char* config_home;  // "<dir>" stands for the test's folder
    const char* folder;       // where the entry goes, under the test's folder
  } cases[] = {{"XDG_CONFIG_HOME", "<dir>/cfg", "cfg"},
               {"HOME only", "", "home/.config"},
               {"a relative XDG_CONFIG_HOME", "cfg", "home/.config"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::ScopedEnv home("HOME", (dir / "home").string());
    std::string config_home = c.config_home;
    if (config_home.starts_with("<dir>")) config_home = dir.path.string() + config_home.substr(5);
    test::ScopedEnv config("XDG_CONFIG_HOME", config_home);
    const fs::path entry = dir / c.folder / "autostart/tovalen.desktop";
    auto login = make_start_at_login();
    EXPECT_FALSE(login->enabled());
    login->set(true, "/opt/my apps/tovalen");
    EXPECT_TRUE(login->enabled());
    EXPECT_EQ(test::read_text(entry), autostart_entry_text("/opt/my apps/tovalen"));
    EXPECT_NE(test::read_text(entry).find("\nExec=\"/opt/my apps/tovalen\"\n"), std::string::npos);
    login->set(false, "/opt/my apps/tovalen");
    EXPECT_FALSE(login->enabled());
    EXPECT_FALSE(fs::exists(entry));
    login->set(false, "/opt/my apps/tovalen");  // already off: still fine
  }
}

// The page's switch is given the running executable, the full program; the entry names the
// front beside it, as the installer's own entry does.
TEST(StartAtLoginXdg, TheEntryStartsTheFrontWhenItIsThere) {
  test::TempDir dir;
  fs::create_directories(dir / "lib");
  const std::string full = (dir / "lib/tovalen-app").string();
  const std::string front = (dir / "lib/tovalen").string();
  std::ofstream(full).put(0);
  EXPECT_EQ(login_program(full), full);  // an old layout: no front
  std::ofstream(front).put(0);
  EXPECT_EQ(login_program(full), front);
  EXPECT_EQ(login_program(front), front);
  EXPECT_EQ(login_program("/opt/other/program"), "/opt/other/program");
}

}  // namespace
}  // namespace tovalen
