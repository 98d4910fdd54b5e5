// The update from end to end: the real program and the real backend on the private desktop.
// The banner appears on the real page, the user installs, the signed installer is downloaded
// and verified, the program ends, and the detached shell that will start the installer lives on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "base/json_text.h"
#include "backend/release_files.h"
#include "platform/linux/launcher_posix.h"
#include "tests/desktop/support/page_e2e_desktop.h"
#include "tests/desktop/support/app_program.h"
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

struct ProcInfo {
  char state = '?';
  long ppid = 0, pgrp = 0, session = 0;
};
ProcInfo proc_info(pid_t pid) {
  ProcInfo out;
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return out;
  std::istringstream rest(stat.substr(close + 2));
  rest >> out.state >> out.ppid >> out.pgrp >> out.session;
  return out;
}

// Processes whose command line is exactly `argv`.
std::vector<pid_t> processes_running(const std::vector<std::string>& argv) {
  std::string want;
  for (const auto& a : argv) want += a + '\0';
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_text(e.path() / "cmdline") == want) out.push_back(std::stoi(name));
  }
  return out;
}

// The real program on a copy of the shipped page with an older build number, and the real
// backend serving `fixture` as the newer build's installer.
struct Desktop {
  explicit Desktop(const std::string& fixture)
      : ui(make_ui(work / "ui")),
        dir(ui),
        backend(work.path, work / "backend-data", {"--release-dir", release().string()},
                {dir.marker()}),
        port(backend.wait_port(START_LIMIT)),
        base("http://127.0.0.1:" + std::to_string(port)),
        url(base + backend::RELEASE_PREFIX + "Quorvik-Setup-59.exe"),
        site("TOVALEN_SITE", base),
        manifest("TOVALEN_UPDATE_URL", base + backend::RELEASE_PREFIX + backend::MANIFEST_NAME),
        trust("TOVALEN_UPDATE_TRUST_BUNDLE", (test::signed_fixtures() / "trusted-ca.pem").string()),
        temp("TMPDIR", tmp().string()) {
    fs::create_directories(tmp());
    fs::copy_file(test::signed_fixtures() / fixture, release() / "Quorvik-Setup-59.exe");
    std::ofstream(release() / backend::MANIFEST_NAME)
        << json_text(Json{{"versionCode", 59}, {"url", url}});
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
  fs::path installer() const { return tmp() / "Quorvik-Setup.exe"; }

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

TEST(UpdateHandOffE2E, TheUserInstallsTheAnnouncedBuildAndTheProgramMakesWay) {
  const fs::path& fixtures = test::signed_fixtures();
  Desktop d("signed.exe");
  ASSERT_NE(d.port, 0) << d.backend.output();
  const fs::path tmp = d.tmp(), installer = d.installer();
  const std::string& url = d.url;
  auto& dir = d.dir;
  std::error_code ec;
  const std::string command =
      delayed_shell_command(4s, installer.string(),
                            {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                             "/LOG=" + (tmp / "qk-install.log").string()});
  const std::vector<std::string> shell_argv = {"/bin/sh", "-c", command};
  auto messages = [&] { return d.messages(); };
  std::vector<pid_t> shells;
  {
    apptest::Program app(dir, "update");
    ASSERT_TRUE(d.install(app));
    const auto status = app.wait_exit(STEP_LIMIT);
    ASSERT_TRUE(status.has_value()) << "the program did not end; log:\n" << read_text(dir.log());
    EXPECT_EQ(*status, 0);
    // Right after our end the shell is still waiting out its delay: we made way in time.
    shells = processes_running(shell_argv);
  }

  const auto lines = messages();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(test::in_order(
      lines, {"do_update: downloading " + url,
              "do_update: downloaded " + std::to_string(fs::file_size(fixtures / "signed.exe")) +
                  " bytes -> launching silently",
              SCHEDULED}))
      << read_text(dir.log());
  EXPECT_EQ(lines[lines.size() - 2], SCHEDULED) << read_text(dir.log());
  EXPECT_EQ(lines.back(), "GUI loop returned: window closed");
  EXPECT_EQ(read_text(installer), read_text(fixtures / "signed.exe"));

  ASSERT_EQ(shells.size(), 1u) << "no detached shell with: " << command;
  const pid_t sh = shells[0];
  const ProcInfo info = proc_info(sh);
  EXPECT_NE(info.state, 'Z');
  EXPECT_EQ(info.session, sh) << "a session of its own";
  EXPECT_EQ(info.pgrp, sh);
  std::set<int> fds;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(sh) + "/fd")) {
    fds.insert(std::stoi(e.path().filename().string()));
    EXPECT_EQ(fs::read_symlink(e.path(), ec), "/dev/null") << e.path();
  }
  EXPECT_TRUE(fds.count(0) && fds.count(1) && fds.count(2));
  ::kill(-sh, SIGKILL);  // the shell and its sleep; the installer never starts here
  EXPECT_TRUE(eventually([&] { return processes_running(shell_argv).empty(); }));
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
  EXPECT_FALSE(fs::exists(d.installer()));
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
