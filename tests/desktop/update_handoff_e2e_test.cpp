// The update from end to end: the real program and the real backend on the private desktop.
// The banner appears on the real page, the user installs, the installer is downloaded and
// checked, and one that must not or cannot run here is refused while the program runs on.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "backend/release_files.h"
#include "base/json_text.h"
#include "tests/desktop/support/app_program.h"
#include "tests/desktop/support/page_e2e_desktop.h"
#include "tests/support/backend_process.h"
#include "tests/support/in_order.h"
#include "tests/support/scoped_env.h"
#include "tests/support/signed_fixtures.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using apptest::log_messages;
using apptest::read_text;
using test::eventually;

const fs::path REAL_PAGE = fs::path(TOVALEN_TEST_SOURCE_DIR).parent_path() / "ui";
constexpr auto START_LIMIT = 60s;
constexpr auto STEP_LIMIT = 30s;
constexpr const char* SCHEDULED = "do_update: installer scheduled (starts in 4s, after we exit)";

// The real program on a copy of the shipped page with an older build number, and the real
// backend serving `fixture` as the newer build's installer.
struct Desktop {
  // `fixture` published as `published`, named by the manifest `manifest_name`.
  explicit Desktop(const std::string& fixture,
                   const std::string& published = "Quorvik-Setup-59.exe",
                   const std::string& manifest_name = backend::MANIFEST_NAME)
      : ui(make_ui(work / "ui")),
        dir(ui),
        backend(work.path, work / "backend-data", {"--release-dir", release().string()},
                {dir.marker()}),
        port(backend.wait_port(START_LIMIT)),
        base("http://127.0.0.1:" + std::to_string(port)),
        url(base + backend::RELEASE_PREFIX + published),
        site("TOVALEN_SITE", base),
        manifest("TOVALEN_UPDATE_URL", base + backend::RELEASE_PREFIX + manifest_name),
        trust("TOVALEN_UPDATE_TRUST_BUNDLE", (test::signed_fixtures() / "trusted-ca.pem").string()),
        temp("TMPDIR", tmp().string()) {
    fs::create_directories(tmp());
    fs::copy_file(test::signed_fixtures() / fixture, release() / published);
    std::ofstream(release() / manifest_name) << json_text(Json{{"versionCode", 59}, {"url", url}});
  }
  ~Desktop() { backend.stop(SIGTERM); }

  static fs::path make_ui(const fs::path& ui) {
    fs::create_directories(ui);
    for (const auto& e : fs::directory_iterator(REAL_PAGE))
      if (e.is_regular_file()) fs::copy_file(e.path(), ui / e.path().filename());
    std::ofstream(ui / "version.txt", std::ios::trunc) << "58\n";
    return ui;
  }
  fs::path release() const {
    fs::create_directories(work / "release");
    return work / "release";
  }
  fs::path tmp() const { return work / "tmp"; }

  std::vector<std::string> messages() const { return log_messages(read_text(dir.log())); }
  bool logged(const std::string& line) const {
    const auto l = messages();
    return std::find(l.begin(), l.end(), line) != l.end();
  }

  // Waits for the banner on the page and clicks its button as a user would; the window.
  std::optional<Window> install(apptest::Program& app) {
    apptest::XView x;
    std::optional<Window> w;
    EXPECT_TRUE(
        eventually([&] { return (w = x.the_visible_window(app.pid())).has_value(); }, START_LIMIT))
        << app.output();
    EXPECT_TRUE(eventually([&] { return logged("update banner shown (v59)"); }, START_LIMIT))
        << read_text(dir.log());
    if (!w || !pagee2e::wait_screen_settled(*w, std::nullopt, STEP_LIMIT)) return std::nullopt;
    // Signed out, the e-mail field has the focus; the banner's button comes just before it.
    EXPECT_TRUE(pagee2e::xdotool({"windowactivate", "--sync", std::to_string(*w)}));
    EXPECT_TRUE(pagee2e::press("shift+Tab"));
    EXPECT_TRUE(pagee2e::press("space"));
    EXPECT_TRUE(eventually([&] { return logged("do_update: downloading " + url); }, STEP_LIMIT))
        << read_text(dir.log());
    return w;
  }

  test::TempDir work;
  fs::path ui;
  apptest::ProgramDir dir;
  test::BackendProcess backend;
  int port;
  std::string base, url;
  test::ScopedEnv site, manifest, trust, temp;
};

// The Linux update from end to end: the Linux manifest names a signed Linux installer; it is
// downloaded into a private folder, its CMS signature checked, the program ends, and the
// detached shell starts the installer after that with the installer's switches.
TEST(UpdateHandOffE2E, TheUserInstallsASignedLinuxInstallerAndTheProgramMakesWay) {
  Desktop d("signed.run", "Tovalen-Setup-59.run", backend::LINUX_MANIFEST_NAME);
  ASSERT_NE(d.port, 0) << d.backend.output();
  fs::path folder;
  auto installer_ran = [&] {
    for (const auto& e : fs::directory_iterator(d.tmp()))
      if (fs::exists(e.path() / "ran")) {
        folder = e.path();
        return true;
      }
    return false;
  };
  {
    apptest::Program app(d.dir, "linux-update");
    ASSERT_TRUE(d.install(app));
    const auto status = app.wait_exit(STEP_LIMIT);
    ASSERT_TRUE(status.has_value()) << "the program did not end; log:\n" << read_text(d.dir.log());
    EXPECT_EQ(*status, 0);
    // The installer waits for the program to have ended.
    EXPECT_FALSE(installer_ran());
  }
  const auto lines = d.messages();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(test::in_order(
      lines, {"do_update: downloading " + d.url,
              "do_update: downloaded " +
                  std::to_string(fs::file_size(test::signed_fixtures() / "signed.run")) +
                  " bytes -> launching silently",
              SCHEDULED}))
      << read_text(d.dir.log());
  EXPECT_EQ(lines[lines.size() - 2], SCHEDULED) << read_text(d.dir.log());
  EXPECT_EQ(lines.back(), "GUI loop returned: window closed");

  ASSERT_TRUE(eventually(installer_ran, STEP_LIMIT)) << "the installer never started";
  EXPECT_EQ(folder.filename().string().rfind("tovalen-update-", 0), 0u) << folder;
  EXPECT_EQ(read_text(folder / "Tovalen-Setup.run"),
            read_text(test::signed_fixtures() / "signed.run"));
  EXPECT_EQ(read_text(folder / "ran"), "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /LOG=" +
                                           (folder / "qk-install.log").string() + "\n");
}

// A Windows installer, signed and trusted, is still nothing this system can run: the program
// refuses it before it ends, rather than leave the user with no program at all.
TEST(UpdateHandOffE2E, AWindowsInstallerIsRefusedHereAndTheProgramRunsOn) {
  Desktop d("signed.exe");
  ASSERT_NE(d.port, 0) << d.backend.output();
  apptest::Program app(d.dir, "foreign");
  const auto w = d.install(app);
  ASSERT_TRUE(w);
  const std::string failed =
      "do_update FAILED: this system cannot run the installer: it is a Windows program";
  ASSERT_TRUE(eventually([&] { return d.logged(failed); }, STEP_LIMIT)) << read_text(d.dir.log());
  EXPECT_FALSE(d.logged(SCHEDULED));
  // The program and its window stay; nothing waits to start the installer.
  EXPECT_TRUE(app.running());
  apptest::XView x;
  EXPECT_TRUE(x.the_visible_window(app.pid()).has_value());
  EXPECT_TRUE(fs::is_empty(d.tmp()));
  // Nothing the program started (its children carry its marker) holds the installer.
  for (pid_t p : apptest::processes_marked(d.dir.marker()))
    EXPECT_EQ(read_text("/proc/" + std::to_string(p) + "/cmdline").find("Quorvik-Setup"),
              std::string::npos)
        << p;
  app.stop();
}

TEST(UpdateHandOffE2E, AnUnsignedInstallerIsDeletedAndThePageToldWhileTheProgramRunsOn) {
  Desktop d("unsigned.exe");
  ASSERT_NE(d.port, 0) << d.backend.output();
  apptest::Program app(d.dir, "unsigned");
  const auto w = d.install(app);
  ASSERT_TRUE(w);
  const std::string failed =
      "do_update FAILED: installer signature check failed: not signed: the PE file has no "
      "certificate table";
  ASSERT_TRUE(eventually([&] { return d.logged(failed); }, STEP_LIMIT)) << read_text(d.dir.log());
  // The program and its window stay.
  EXPECT_TRUE(app.running());
  apptest::XView x;
  EXPECT_TRUE(x.the_visible_window(app.pid()).has_value());
  EXPECT_TRUE(fs::is_empty(d.tmp()));
  EXPECT_FALSE(d.logged(SCHEDULED));
  app.stop();
}

// The start after an update: the ready handler's last duty says so and remembers the build.
TEST(UpdateHandOffE2E, TheStartAfterAnUpdateSaysSoAsItsLastDuty) {
  test::TempDir work;
  const fs::path ui = work / "ui";
  fs::create_directories(ui);
  fs::copy_file(fs::path(TOVALEN_TEST_SOURCE_DIR) / "desktop/pages/program/index.html",
                ui / "index.html");
  std::ofstream(ui / "version.txt") << "58\n";
  apptest::ProgramDir dir(ui);
  std::ofstream(dir.app_dir() / "settings.json") << R"({"last_version": "57"})";
  // No manifest anywhere: the check fails quietly in the log.
  test::ScopedEnv manifest("TOVALEN_UPDATE_URL",
                           "http://127.0.0.1:" + std::to_string(test::free_port()) + "/x.json");
  apptest::Program app(dir, "after-update");
  auto messages = [&] { return log_messages(read_text(dir.log())); };
  ASSERT_TRUE(eventually(
      [&] {
        const auto l = messages();
        return std::find(l.begin(), l.end(), "on_start() done") != l.end();
      },
      START_LIMIT))
      << app.output();
  EXPECT_TRUE(test::in_order(messages(), {"on_start() enter (webview ready)", "ensure_listening",
                                          "start update-check thread", "start relaunch IPC",
                                          "updated: 57 -> 58", "on_start() done"}))
      << read_text(dir.log());
  EXPECT_EQ(Json::parse(read_text(dir.app_dir() / "settings.json"))["last_version"], "58");
  // The first check, 2 s after the start, finds no manifest and says so.
  EXPECT_TRUE(eventually([&] {
    for (const auto& l : messages())
      if (l.rfind("update check failed: Connection refused", 0) == 0) return true;
    return false;
  }));
  app.stop();
}

}  // namespace
}  // namespace tovalen
