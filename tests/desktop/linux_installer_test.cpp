// The per-user Linux installer the build makes (Tovalen-Setup.run), in a private home on the
// private desktop: it installs the program folder, the menu entry, the icon and start at login;
// the program starts from its menu entry's Exec line and runs from its own folder, and starting
// it from the menu again brings back its closed window; a newer
// build installed over the running one stops it, keeps its settings and the user's files, and
// starts the new one, which says it was updated; the uninstaller removes what was installed and
// leaves the user's files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "backend/release_files.h"
#include "base/json_text.h"
#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/installed_home.h"
#include "tests/desktop/support/page_e2e_desktop.h"
#include "tests/support/backend_process.h"
#include "tests/support/signed_fixtures.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using apptest::log_messages;
using apptest::read_text;
using test::eventually;

using installtest::BUILT_INSTALLER;
using installtest::exec_program;
using installtest::Home;
using installtest::newer_installer;
using installtest::SOURCE;

constexpr auto START_LIMIT = 60s;

TEST(LinuxInstaller, InstallsStartsUpdatesInPlaceAndUninstalls) {
  ASSERT_TRUE(fs::exists(BUILT_INSTALLER)) << "the build makes " << BUILT_INSTALLER;
  Home h;
  const std::string version = read_text(SOURCE / "ui/version.txt");
  std::string out;
  ASSERT_EQ(h.run_to_end({BUILT_INSTALLER.string(), "--no-start", "--autostart"}, out), 0) << out;

  // The program folder, the menu entry, the icon and start at login.
  const fs::path folder = h.program_folder();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(::access((folder / "tovalen").c_str(), X_OK), 0);
  EXPECT_EQ(::access((folder / "uninstall").c_str(), X_OK), 0);
  EXPECT_EQ(read_text(folder / "ui/index.html"), read_text(SOURCE / "ui/index.html"));
  for (const char* program : {"tovalen", "tovalen-app"}) {
    EXPECT_EQ(::access((folder / program).c_str(), X_OK), 0) << program;
    EXPECT_EQ(read_text(folder / program), read_text(fs::path(TOVALEN_BINARY_DIR) / program))
        << program;
  }
  EXPECT_FALSE(fs::exists(folder / "ui/tests"));
  EXPECT_EQ(read_text(h.icon()), read_text(SOURCE / "ui/tray.png"));
  const std::string entry = read_text(h.menu_entry());
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
  EXPECT_NE(entry.find("\nIcon=tovalen\n"), std::string::npos) << entry;
  EXPECT_EQ(exec_program(entry), (folder / "tovalen").string()) << entry;
  EXPECT_NE(read_text(h.autostart()).find("\nExec=\"" + (folder / "tovalen").string() + "\""),
            std::string::npos);
  // Nothing of the installer's own work is left behind.
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_NE(e.path().filename().string().rfind(".install-", 0), 0u) << e.path();

  // Started as the menu would start it: it runs from its folder and keeps its files there.
  const pid_t first = h.spawn({exec_program(entry)}, h.dir / "first.out");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(eventually([&] { return h.logged("on_start() done"); }, START_LIMIT))
      << read_text(h.dir / "first.out");
  apptest::XView x;
  std::optional<Window> w;
  ASSERT_TRUE(
      eventually([&] { return (w = x.the_visible_window(first)).has_value(); }, START_LIMIT));
  // Closed, then started from the menu again, as on a desktop with no tray: the second start
  // shows the running program's window and ends.
  x.request_close(*w);
  ASSERT_TRUE(eventually([&] { return !x.the_visible_window(first).has_value(); }));
  std::string again_out;
  EXPECT_EQ(h.run_to_end({exec_program(entry)}, again_out), 0) << again_out;
  EXPECT_TRUE(eventually([&] { return x.the_visible_window(first).has_value(); }));
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "settings.json"); }));
  EXPECT_TRUE(eventually([&] {
    return read_text(folder / "settings.json").find("\"last_version\"") != std::string::npos;
  }));
  // A file of the user's own in the program folder, which no installer may touch.
  std::ofstream(folder / "notes.txt") << "kept";

  // A newer build over the running one: it asks the old one to quit, swaps the program's files
  // and starts the new one, which finds the settings of the old one (its last_version: the
  // notice after an update) and the user's own file.
  const std::string newer = std::to_string(std::stoi(version) + 1);
  const fs::path second = newer_installer(h.dir.path, newer);
  ASSERT_FALSE(second.empty());
  ASSERT_EQ(
      h.run_to_end({second.string(), "/VERYSILENT", "/LOG=" + (h.dir / "i.log").string()}, out), 0)
      << out;
  int status = 0;
  EXPECT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status)) << "ended on its own after being asked";
  EXPECT_NE(read_text(h.dir / "first.out").find("relaunch: asked to quit"), std::string::npos)
      << read_text(h.dir / "first.out");
  const std::string install_log = read_text(h.dir / "i.log");
  EXPECT_NE(install_log.find("installed version " + newer), std::string::npos);
  // Asked through its own channel, it went; no signal was needed.
  EXPECT_NE(install_log.find("asking the running Tovalen to quit"), std::string::npos);
  EXPECT_EQ(install_log.find("SIGTERM"), std::string::npos) << install_log;
  std::vector<pid_t> now;
  ASSERT_TRUE(eventually([&] { return (now = h.installed_running()).size() == 1; }, START_LIMIT));
  EXPECT_TRUE(eventually(
      [&] { return h.logged("updated: " + std::to_string(std::stoi(version)) + " -> " + newer); },
      START_LIMIT))
      << read_text(h.log());
  EXPECT_EQ(read_text(folder / "ui/version.txt"), newer + "\n");
  EXPECT_EQ(read_text(folder / "notes.txt"), "kept");
  EXPECT_TRUE(fs::exists(h.autostart())) << "the choice of start at login stays";

  // The uninstaller stops it and removes what the installers wrote; the user's files stay.
  ASSERT_EQ(h.run_to_end({(folder / "uninstall").string()}, out), 0) << out;
  EXPECT_EQ(out.find("SIGTERM"), std::string::npos) << out;
  EXPECT_TRUE(eventually([&] { return h.installed_running().empty(); }));
  for (const fs::path& gone : {folder / "tovalen", folder / "tovalen-app", folder / "ui",
                               folder / "uninstall", h.menu_entry(), h.icon(), h.autostart()})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(fs::exists(folder / "settings.json"));
  EXPECT_EQ(read_text(folder / "notes.txt"), "kept");

  // Installed again and removed with everything.
  ASSERT_EQ(h.run_to_end({BUILT_INSTALLER.string(), "--no-start"}, out), 0) << out;
  EXPECT_TRUE(fs::exists(folder / "settings.json"));
  ASSERT_EQ(h.run_to_end({(folder / "uninstall").string(), "--all"}, out), 0) << out;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(h.menu_entry()));
}

// A damaged installer changes nothing: the installed program stays as it was.
TEST(LinuxInstaller, ADamagedInstallerLeavesTheInstalledProgramAlone) {
  Home h;
  std::string out;
  ASSERT_EQ(h.run_to_end({BUILT_INSTALLER.string(), "--no-start"}, out), 0) << out;
  const std::string before = read_text(h.program_folder() / "tovalen");
  const std::string whole = read_text(BUILT_INSTALLER);
  const fs::path cut = h.dir / "cut.run";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  fs::permissions(cut, fs::perms::owner_all);
  EXPECT_NE(h.run_to_end({cut.string(), "--no-start"}, out), 0);
  EXPECT_NE(out.find("this installer is damaged"), std::string::npos) << out;
  EXPECT_EQ(read_text(h.program_folder() / "tovalen"), before);
  EXPECT_TRUE(fs::exists(h.program_folder() / "ui/index.html"));
  for (const auto& e : fs::directory_iterator(h.program_folder()))
    EXPECT_NE(e.path().filename().string().rfind(".install-", 0), 0u) << e.path();
}

// The update from end to end as a user of the installed program meets it: the Linux manifest
// names a newer signed installer, the banner offers it, the program downloads and checks it and
// ends, and the installer puts the new build in place and starts it, which says it was updated.
TEST(LinuxInstaller, TheInstalledProgramUpdatesItselfThroughTheSignedInstaller) {
  Home h;
  const int version = std::stoi(read_text(SOURCE / "ui/version.txt"));
  const std::string newer = std::to_string(version + 1);
  const fs::path release = h.dir / "release", tmp = h.dir / "tmp";
  fs::create_directories(release);
  fs::create_directories(tmp);
  const fs::path installer = newer_installer(h.dir.path, newer);
  ASSERT_FALSE(installer.empty());
  fs::copy_file(installer, release / ("Tovalen-Setup-" + newer + ".run"));
  test::BackendProcess backend(h.dir.path, h.dir / "backend-data",
                               {"--release-dir", release.string()});
  const int port = backend.wait_port(START_LIMIT);
  ASSERT_NE(port, 0) << backend.output();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = base + backend::RELEASE_PREFIX + "Tovalen-Setup-" + newer + ".run";
  std::ofstream(release / backend::LINUX_MANIFEST_NAME)
      << json_text(Json{{"versionCode", version + 1}, {"url", url}});
  h.set_env("TOVALEN_SITE", base);
  h.set_env("TOVALEN_UPDATE_URL", base + backend::RELEASE_PREFIX + backend::LINUX_MANIFEST_NAME);
  h.set_env("TOVALEN_UPDATE_TRUST_BUNDLE", (test::signed_fixtures() / "trusted-ca.pem").string());
  h.set_env("TMPDIR", tmp.string());

  std::string out;
  ASSERT_EQ(h.run_to_end({BUILT_INSTALLER.string(), "--no-start"}, out), 0) << out;
  const pid_t old = h.spawn({exec_program(read_text(h.menu_entry()))}, h.dir / "old.out");
  ASSERT_GT(old, 0);
  ASSERT_TRUE(
      eventually([&] { return h.logged("update banner shown (v" + newer + ")"); }, START_LIMIT))
      << read_text(h.log());
  apptest::XView x;
  std::optional<Window> w;
  ASSERT_TRUE(eventually([&] { return (w = x.the_visible_window(old)).has_value(); }));
  ASSERT_TRUE(pagee2e::wait_screen_settled(*w, std::nullopt, START_LIMIT));
  // Signed out, the e-mail field has the focus; the banner's button comes just before it.
  EXPECT_TRUE(pagee2e::xdotool({"windowactivate", "--sync", std::to_string(*w)}));
  EXPECT_TRUE(pagee2e::press("shift+Tab"));
  EXPECT_TRUE(pagee2e::press("space"));

  // The old program ends on its own once the installer is scheduled.
  int status = -1;
  ASSERT_TRUE(eventually([&] { return ::waitpid(old, &status, WNOHANG) == old; }, START_LIMIT))
      << read_text(h.log());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The new build runs from the same folder and says it was updated.
  ASSERT_TRUE(
      eventually([&] { return h.logged("updated: " + std::to_string(version) + " -> " + newer); },
                 START_LIMIT))
      << read_text(h.log());
  EXPECT_EQ(h.installed_running().size(), 1u);
  EXPECT_EQ(read_text(h.program_folder() / "ui/version.txt"), newer + "\n");
}

}  // namespace
}  // namespace tovalen
