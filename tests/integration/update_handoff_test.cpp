// The installer hand-off against release files served on 127.0.0.1: attempts, pauses, the size
// floor, the private folder, the signature check on the file as written, the check that the
// installer can run here, the schedule, and the program's end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "platform/linux/launcher_posix.h"
#include "tests/integration/update_rig.h"
#include "tests/support/eventually.h"
#include "tests/support/in_order.h"
#include "tests/support/read_text.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using test::eventually;

// ended() compares whole lines with this text, so it must match the log to the letter.
constexpr const char* SCHEDULED = "do_update: installer scheduled (starts in 4s, after we exit)";

// The rig with a newer build announced by one check.
struct Announced : test::UpdateRig {
  explicit Announced(const std::string& fixture = "signed.exe") {
    set_installed("58");
    url = publish(fixture, 59);
    api->updater._check_update_once();
    if (api->updater.update_url() != url) throw std::runtime_error("the check announced nothing");
    from = logs().size();
  }
  // The log lines since the announcement.
  std::vector<std::string> since() const {
    const auto all = logs();
    return {all.begin() + static_cast<long>(from), all.end()};
  }
  bool ended() const {
    for (const auto& l : since()) {
      if (l == SCHEDULED) return true;
      // A failure is logged first, then told to the page.
      if (l.rfind("do_update FAILED: ", 0) == 0) return !failures_pushed().empty();
    }
    return false;
  }
  // The text of the appUpdateFailed callbacks.
  std::vector<std::string> failures_pushed() const {
    std::vector<std::string> out;
    const std::string head = "window.appUpdateFailed && window.appUpdateFailed(";
    for (const auto& s : window->scripts())
      if (s.rfind(head, 0) == 0)
        out.push_back(Json::parse(s.substr(head.size(), s.size() - head.size() - 1)));
    return out;
  }
  std::string url;
  std::size_t from = 0;
};

// Nothing left in the temporary folder: no installer, no half-written one.
bool temp_is_empty(const test::UpdateRig& rig) {
  return fs::is_empty(rig.temp());
}

// Publishing alone is not enough: do_update() acts on the url that a check has stored, and no
// check has run here. The refusal leaves no log line and starts no download.
TEST(UpdateHandOff, BeforeAnyCheckNothingHappens) {
  test::UpdateRig rig;
  rig.publish("signed.exe", 59);
  EXPECT_EQ(rig.api->do_update(), (Json{{"ok", false}}));
  EXPECT_TRUE(rig.logs().empty());
  EXPECT_TRUE(rig.files->downloads().empty());
  // The same through the page's bridge.
  EXPECT_EQ(rig.api->_dispatch("do_update", Json::array())["ok"], false);
}

TEST(UpdateHandOff, EveryAttemptFails) {
  struct Case {
    const char* what;
    backend::ReleaseFaults faults;
    std::chrono::milliseconds timeout;
    const char* failure;   // a part of each attempt's failure text
    bool refused = false;  // the server is gone: the connection is refused
  } cases[] = {
      // A failure text longer than 70 characters, cut in the attempt lines only.
      {"refused", {}, std::chrono::seconds(20), "Connection refused", true},
      {"reset",
       {4, backend::ReleaseFaults::Failure::reset, {}, {}},
       std::chrono::seconds(20),
       "Connection reset"},
      {"503",
       {4, backend::ReleaseFaults::Failure::unavailable, {}, {}},
       std::chrono::seconds(20),
       "HTTP Error 503: Service Unavailable"},
      {"stall past the time-out",
       {0, {}, {}, std::chrono::milliseconds(3000)},
       std::chrono::milliseconds(300),
       "Operation timed out after 300 milliseconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Announced rig;
    rig.api->updater.installer_timeout = c.timeout;
    rig.files->set_faults(c.faults);
    if (c.refused) rig.server.stop();
    EXPECT_EQ(rig.api->do_update(), (Json{{"ok", true}}));
    ASSERT_TRUE(eventually([&] { return rig.ended(); }));

    const auto lines = rig.since();
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "do_update: downloading " + rig.url);
    std::string last_cut;
    for (int n = 1; n <= 4; ++n) {
      const std::string head = "do_update: download attempt " + std::to_string(n) + " failed: ";
      ASSERT_EQ(lines[n].rfind(head, 0), 0u) << lines[n];
      last_cut = lines[n].substr(head.size());
      EXPECT_NE(last_cut.find(c.failure), std::string::npos) << last_cut;
      EXPECT_LE(last_cut.size(), 70u);
    }
    ASSERT_EQ(lines[5].rfind("do_update FAILED: ", 0), 0u);
    const std::string whole = lines[5].substr(18);
    EXPECT_EQ(whole.rfind(last_cut, 0), 0u) << "the last failure's text, not cut: " << whole;
    if (c.refused) {
      EXPECT_GT(whole.size(), 70u);
      EXPECT_EQ(last_cut.size(), 70u);
    }
    EXPECT_EQ(rig.failures_pushed(), std::vector<std::string>{whole});
    EXPECT_EQ(rig.paused(), (std::vector<long long>{600, 1200, 1800, 2400}));

    const auto downloads = rig.files->downloads();
    ASSERT_EQ(downloads.size(), c.refused ? 0u : 4u);
    for (const auto& headers : downloads) EXPECT_EQ(headers.at("user-agent"), "Quorvik");
    // The program runs on, and the page may offer the update again.
    EXPECT_FALSE(rig.api->quitting.load());
    EXPECT_FALSE(rig.window->destroyed());
    EXPECT_EQ(rig.api->updater.update_url(), rig.url);
    EXPECT_TRUE(rig.launcher->starts().empty());
    EXPECT_TRUE(temp_is_empty(rig));
  }
}

TEST(UpdateHandOff, OneFailureThenTheSignedInstallerIsScheduledAndTheProgramEnds) {
  Announced rig;
  rig.files->set_faults({1, backend::ReleaseFaults::Failure::unavailable, {}, {}});
  ASSERT_EQ(rig.api->do_update(), (Json{{"ok", true}}));
  ASSERT_TRUE(eventually([&] { return rig.ended(); }));

  const auto size = fs::file_size(test::signed_fixtures() / "signed.exe");
  EXPECT_EQ(rig.since(),
            (std::vector<std::string>{
                "do_update: downloading " + rig.url,
                "do_update: download attempt 1 failed: HTTP Error 503: Service Unavailable",
                "do_update: downloaded " + std::to_string(size) + " bytes -> launching silently",
                SCHEDULED}));
  EXPECT_EQ(rig.paused(), std::vector<long long>{600});
  // A folder of its own in the temporary folder, and in it only the installer.
  ASSERT_FALSE(rig.handoff_folder().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(rig.temp()), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::directory_iterator(rig.handoff_folder())->path(), rig.installer());
  EXPECT_EQ(test::read_text(rig.installer()),
            test::read_text(test::signed_fixtures() / "signed.exe"));
  struct stat folder {
  }, file{};
  ASSERT_EQ(::lstat(rig.handoff_folder().c_str(), &folder), 0);
  ASSERT_EQ(::lstat(rig.installer().c_str(), &file), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, ::geteuid());
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0500u) << "runnable by its owner, writable by nobody";

  const auto starts = rig.launcher->starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].delay, std::chrono::seconds(4));
  EXPECT_EQ(starts[0].program, rig.installer().string());
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{
                                "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                "/LOG=" + (rig.handoff_folder() / "qk-install.log").string()}));
  ASSERT_TRUE(eventually([&] { return rig.window->destroyed(); }));
  EXPECT_TRUE(rig.api->quitting.load());
  EXPECT_TRUE(rig.failures_pushed().empty());
}

TEST(UpdateHandOff, SizeFloor) {
  // The two sizes lie on either side of the floor: 999999 bytes are refused for their size, while
  // 1000000 pass and go on to the signature check. Both must end without a file left behind or a
  // start requested.
  struct Case {
    std::size_t size;
    std::string failure;
  } cases[] = {
      {999999, "installer too small (999999 bytes) \u2014 download incomplete"},
      // Passes the floor; a signed file cut short no longer matches its signature.
      {1000000, "installer signature check failed: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Announced rig;
    rig.files->set_faults({0, {}, c.size, {}});
    ASSERT_EQ(rig.api->do_update(), (Json{{"ok", true}}));
    ASSERT_TRUE(eventually([&] { return rig.ended(); }));
    EXPECT_TRUE(test::in_order(rig.since(), {"do_update FAILED: " + c.failure}))
        << ::testing::PrintToString(rig.since());
    EXPECT_TRUE(temp_is_empty(rig));
    EXPECT_FALSE(rig.api->quitting.load());
    EXPECT_TRUE(rig.launcher->starts().empty());
  }
}

TEST(UpdateHandOff, InstallersThatMustNotRunAreDeletedAndReported) {
  struct Case {
    const char* fixture;
    const char* failure;
  } cases[] = {
      {"unsigned.exe", "installer signature check failed: not signed*"},
      {"other.exe",
       "installer signature check failed: signed by \"Other Publisher\", not by "
       "\"" TOVALEN_UPDATE_PUBLISHER "\""},
      {"tampered.exe",
       "installer signature check failed: the file was changed after it was signed*"},
      {"untrusted.exe", "installer signature check failed: signing certificate not trusted*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    // The check announces these installers like a good one, or the constructor would throw. The
    // signature is judged only after the download.
    Announced rig(c.fixture);
    ASSERT_EQ(rig.api->do_update(), (Json{{"ok", true}}));
    ASSERT_TRUE(eventually([&] { return rig.ended(); }));
    const auto lines = rig.since();
    ASSERT_TRUE(test::in_order(lines, {"do_update FAILED: " + std::string(c.failure)}))
        << ::testing::PrintToString(lines);
    // The page is told the same text as the log, without the 18 characters of "do_update FAILED:
    // ".
    EXPECT_EQ(rig.failures_pushed(), std::vector<std::string>{lines.back().substr(18)});
    EXPECT_TRUE(temp_is_empty(rig));
    EXPECT_TRUE(rig.launcher->starts().empty());
    EXPECT_FALSE(rig.api->quitting.load());
    EXPECT_FALSE(rig.window->destroyed());
  }
}

TEST(UpdateHandOff, AFailedStartOfTheInterpreterIsReported) {
  Announced rig;
  // The download and the signature check succeed here, and only the start fails. The program must
  // then go on running, since no installer is waiting for it to exit.
  rig.launcher->fail = true;
  ASSERT_EQ(rig.api->do_update(), (Json{{"ok", true}}));
  ASSERT_TRUE(eventually([&] { return rig.ended(); }));
  EXPECT_EQ(rig.since().back(),
            "do_update FAILED: cannot start /bin/sh: Resource temporarily unavailable");
  EXPECT_FALSE(rig.api->quitting.load());
}

TEST(UpdateHandOff, ASecondCallDuringAHandOffIsRefused) {
  Announced rig;
  // Each download waits, then is one byte short: the hand-off runs a while and then fails.
  rig.files->set_faults({0, {}, std::size_t(999999), std::chrono::milliseconds(1500)});
  ASSERT_EQ(rig.api->do_update(), (Json{{"ok", true}}));
  // The first hand-off is still held up by the 1500 ms delay, so this call meets it in progress.
  const Json second = rig.api->do_update();
  EXPECT_EQ(second["ok"], false);
  EXPECT_EQ(second["error"], "an update is already being downloaded and installed");
  ASSERT_TRUE(eventually([&] { return rig.ended(); }));
  // One download shows two things: the second call started none, and a file below the size floor
  // is not fetched again, unlike a failed transfer.
  EXPECT_EQ(rig.files->downloads().size(), 1u);
  // Once it has failed, the page may offer the update again.
  rig.files->set_faults({});
  // The failed hand-off has released its claim, so this call is accepted. With the faults cleared
  // it runs through to the program's end.
  EXPECT_EQ(rig.api->do_update(), (Json{{"ok", true}}));
  ASSERT_TRUE(eventually([&] { return rig.window->destroyed(); }));
}

TEST(UpdateHandOff, AnInstallerThisSystemCannotRunIsRefusedAndTheProgramRunsOn) {
  Announced rig;
  const std::string why = "this system cannot run the installer: it is a Windows program";
  rig.launcher->refuse(why);
  ASSERT_EQ(rig.api->do_update(), (Json{{"ok", true}}));
  ASSERT_TRUE(eventually([&] { return rig.ended(); }));
  EXPECT_EQ(rig.since().back(), "do_update FAILED: " + why);
  EXPECT_EQ(rig.failures_pushed(), std::vector<std::string>{why});
  EXPECT_TRUE(rig.launcher->starts().empty());
  EXPECT_TRUE(temp_is_empty(rig));
  EXPECT_FALSE(rig.api->quitting.load());
  EXPECT_FALSE(rig.window->destroyed());
  EXPECT_EQ(rig.api->updater.update_url(), rig.url);
}

// Another local user, by number: nobody on this machine.
constexpr uid_t OTHER_USER = 65534;

// Runs `script` with /bin/sh as the other user; its exit status.
int as_other_user(const std::string& script) {
  const std::string id = std::to_string(OTHER_USER);
  const std::string cmd = "setpriv --reuid=" + id + " --regid=" + id +
                          " --clear-groups /bin/sh -c " + shell_quote(script);
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What another user planted in a shared temporary folder before the hand-off: the names the
// program once used, as files that user can rewrite and as links, each a program that would
// leave a mark if it ever ran.
TEST(UpdateHandOff, FilesAnotherUserPlantedAreNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting files as another user needs root";
  Announced rig;
  // Shared as /tmp is: anyone may make files in it, nobody may move another's.
  fs::permissions(rig.dir.path, fs::perms(0755));
  fs::permissions(rig.temp(), fs::perms(01777));
  const fs::path mark = rig.temp() / "mark";
  const std::string payload = "#!/bin/sh\necho ran > " + mark.string() + "\n";
  const std::string t = rig.temp().string();
  ASSERT_EQ(as_other_user("cd " + shell_quote(t) + " && printf %s " + shell_quote(payload) +
                          " > planted && chmod 777 planted && cp planted Quorvik-Setup.exe && "
                          "cp planted Quorvik-Setup.exe.tmp && ln -s planted qk-install.log"),
            0);
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(rig.temp()))
    before[e.path().filename().string()] = test::read_text(e.path());
  ASSERT_EQ(before.size(), 4u);

  ASSERT_EQ(rig.api->do_update(), (Json{{"ok", true}}));
  ASSERT_TRUE(eventually([&] { return rig.ended(); }));
  ASSERT_TRUE(test::in_order(rig.since(), {SCHEDULED})) << ::testing::PrintToString(rig.since());

  // The program made a folder of its own and hands on only what it wrote there.
  const auto starts = rig.launcher->starts();
  ASSERT_EQ(starts.size(), 1u);
  const fs::path program = starts[0].program;
  const fs::path folder = program.parent_path();
  EXPECT_EQ(folder.parent_path(), rig.temp());
  EXPECT_EQ(before.count(folder.filename().string()), 0u) << folder;
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(test::read_text(program), test::read_text(test::signed_fixtures() / "signed.exe"));
  EXPECT_EQ(starts[0].args.back(), "/LOG=" + (folder / "qk-install.log").string());
  // The other user can neither read, rewrite nor replace it.
  const std::string p = shell_quote(program.string());
  EXPECT_NE(as_other_user("cat " + p + " > /dev/null 2>&1"), 0);
  EXPECT_NE(as_other_user("printf x 2>/dev/null >> " + p), 0);
  EXPECT_NE(as_other_user("rm -f " + p + " 2>/dev/null && test ! -e " + p), 0);
  EXPECT_NE(as_other_user("mv " + shell_quote(folder.string()) + " " + shell_quote(t + "/moved") +
                          " 2>/dev/null"),
            0);
  // What was planted is as it was, and none of it ran.
  for (const auto& [name, text] : before) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test::read_text(rig.temp() / name), text);
    ASSERT_EQ(::lstat((rig.temp() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, OTHER_USER);
  }
  EXPECT_FALSE(fs::exists(mark));
}

// A temporary folder that another user can rearrange: the program refuses to hand off there.
TEST(UpdateHandOff, ATemporaryFolderAnotherUserCanRearrangeIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root";
  struct Case {
    const char* what;
    uid_t owner;
    fs::perms mode;
    const char* why;
  } cases[] = {
      {"owned by another user", OTHER_USER, fs::perms(0755), "another user owns it"},
      {"owned by another user, sticky", OTHER_USER, fs::perms(01777), "another user owns it"},
      {"writable by all, not sticky", 0, fs::perms(0777),
       "others may write in it and it is not sticky"},
      {"writable by the group, not sticky", 0, fs::perms(0775),
       "others may write in it and it is not sticky"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Announced rig;
    ASSERT_EQ(::chown(rig.temp().c_str(), c.owner, c.owner), 0);
    fs::permissions(rig.temp(), c.mode);
    ASSERT_EQ(rig.api->do_update(), (Json{{"ok", true}}));
    ASSERT_TRUE(eventually([&] { return rig.ended(); }));
    const std::string why =
        "the folder " + rig.temp().string() + " is not safe for an installer: " + c.why;
    EXPECT_EQ(rig.since().back(), "do_update FAILED: " + why);
    EXPECT_EQ(rig.failures_pushed(), std::vector<std::string>{why});
    EXPECT_TRUE(temp_is_empty(rig));
    EXPECT_TRUE(rig.launcher->starts().empty());
    EXPECT_FALSE(rig.api->quitting.load());
  }
}

}  // namespace
}  // namespace tovalen
