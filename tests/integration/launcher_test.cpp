// The POSIX launcher: the shell it starts is detached (its own session), holds none of our
// descriptors, runs the command text as written, and starts the program after the delay.
#include "platform/launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/linux/launcher_posix.h"
#include "tests/support/eventually.h"
#include "tests/support/read_text.h"
#include "tests/support/signed_fixtures.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

// Children of this process whose command line is /bin/sh -c `command`.
std::vector<pid_t> shells_running(const std::string& command) {
  const std::string want = std::string("/bin/sh") + '\0' + "-c" + '\0' + command + '\0';
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (test::read_text(e.path() / "cmdline") != want) continue;
    std::istringstream stat(test::read_text(e.path() / "stat"));
    std::string pid, comm, state;
    pid_t ppid = 0;
    stat >> pid >> comm >> state >> ppid;
    if (ppid == ::getpid()) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Process group and session of a process, from /proc/PID/stat.
std::pair<long, long> group_and_session(pid_t pid) {
  const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  rest >> state >> ppid >> pgrp >> session;
  return {pgrp, session};
}

TEST(Launcher, ShellCommandText) {
  EXPECT_EQ(delayed_shell_command(
                std::chrono::seconds(4), "/tmp/Quorvik-Setup.exe",
                {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/LOG=/tmp/qk-install.log"}),
            "sleep 4 >/dev/null; '/tmp/Quorvik-Setup.exe' /VERYSILENT /SUPPRESSMSGBOXES "
            "/NORESTART /LOG='/tmp/qk-install.log'");
  // Paths with spaces, quotes and shell syntax stay one word each.
  EXPECT_EQ(delayed_shell_command(std::chrono::seconds(1), "/t m/it's $(x).exe",
                                  {"/LOG=/a b/`l`.log", "two words"}),
            "sleep 1 >/dev/null; '/t m/it'\\''s $(x).exe' /LOG='/a b/`l`.log' 'two words'");
}

TEST(Launcher, DetachedWithoutOurDescriptors) {
  test::TempDir dir;
  // A descriptor without close-on-exec, as a library might leave one.
  const int stray = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(stray, 3);
  const std::string program = (dir / "never runs").string();
  const std::vector<std::string> args = {"/VERYSILENT", "/LOG=" + (dir / "x.log").string()};
  make_launcher()->start_after(std::chrono::seconds(300), program, args);
  ::close(stray);
  const std::string command = delayed_shell_command(std::chrono::seconds(300), program, args);
  std::vector<pid_t> found;
  ASSERT_TRUE(test::eventually([&] { return (found = shells_running(command)).size() == 1; }));
  const pid_t sh = found[0];

  const auto [pgrp, session] = group_and_session(sh);
  EXPECT_EQ(session, sh) << "a session of its own";
  EXPECT_EQ(pgrp, sh) << "a process group of its own";
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  // Its standard streams are /dev/null, and nothing else it holds is ours (the shell may keep
  // copies of its own streams on descriptors of its choice).
  std::set<int> fds;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(sh) + "/fd")) {
    fds.insert(std::stoi(e.path().filename().string()));
    EXPECT_EQ(fs::read_symlink(e.path()), "/dev/null") << e.path();
  }
  EXPECT_TRUE(fds.count(0) && fds.count(1) && fds.count(2));

  ::kill(-sh, SIGKILL);  // the shell and its sleep
  ::waitpid(sh, nullptr, 0);
}

TEST(Launcher, RunsTheProgramAfterTheDelayWithItsArguments) {
  test::TempDir dir;
  const fs::path program = dir / "an it's installer";
  const fs::path out = dir / "ran";
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                         << out.string() << ".part'\nmv '" << out.string() << ".part' '"
                         << out.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  const std::string log = "/LOG=" + (dir / "a $(b) log").string();
  make_launcher()->start_after(std::chrono::seconds(1), program.string(),
                               {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", log});
  ASSERT_TRUE(test::eventually([&] { return fs::exists(out); }));
  EXPECT_EQ(test::read_text(out), "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n" + log + "\n");
  // Reap the shell, which is our child until we end.
  for (pid_t p : shells_running(
           delayed_shell_command(std::chrono::seconds(1), program.string(),
                                 {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", log})))
    ::waitpid(p, nullptr, 0);
}

// What this system can run: a program for this machine or a script, and nothing else (a Windows
// installer handed to the shell would fail only after the program had ended).
TEST(Launcher, OnlyProgramsThisSystemCanRunAreAccepted) {
  test::TempDir dir;
  const std::string own = test::read_text("/proc/self/exe");
  auto write = [&](const char* name, const std::string& bytes, fs::perms mode) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    fs::permissions(dir / name, mode);
    return (dir / name).string();
  };
  std::string foreign = own;
  foreign[18] = 0x28;  // e_machine: 32-bit ARM
  foreign[19] = 0;
  const std::string pe = test::read_text(test::signed_fixtures() / "signed.exe");
  const auto rwx = fs::perms::owner_all;
  struct Case {
    const char* what;
    std::string path;
    const char* why;  // empty: it can run
  } cases[] = {
      {"a program for this machine", write("elf", own, rwx), ""},
      {"a script", write("run.sh", "#!/bin/sh\nexit 0\n", rwx), ""},
      {"a Windows program", write("setup.exe", pe, rwx),
       "this system cannot run the installer: it is a Windows program"},
      {"a program for another machine", write("arm", foreign, rwx),
       "this system cannot run the installer: it is a program for another kind of machine"},
      {"text", write("notes.txt", "just words\n", rwx),
       "this system cannot run the installer: it is no program this system knows"},
      {"empty", write("empty", "", rwx),
       "this system cannot run the installer: it is no program this system knows"},
      {"a cut-off program", write("cut", own.substr(0, 10), rwx),
       "this system cannot run the installer: it is a program for another kind of machine"},
      // Not even root may run a file without an execute bit.
      {"a program nobody may run",
       write("locked", own, fs::perms::owner_read | fs::perms::owner_write),
       "this system cannot run the installer: it may not be run (Permission denied)"},
      {"missing", (dir / "missing").string(),
       "this system cannot run the installer: cannot read *"},
  };
  auto launcher = make_launcher();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = launcher->cannot_run(c.path);
    const std::string want = c.why;
    if (!want.empty() && want.back() == '*')
      EXPECT_EQ(got.rfind(want.substr(0, want.size() - 1), 0), 0u) << got;
    else
      EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace tovalen
