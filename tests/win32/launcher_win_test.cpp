// The Windows launcher: the command text as the interpreter gets it, and a real start through
// cmd.exe of a program at a path with spaces, an & and %s, which receives its switches as
// written, only after the delay, while we hold none of its handles and it holds none of ours.
#include "platform/win32/launcher_win.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/utf16.h"
#include "platform/launcher.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/win32/support/stage_paths.h"
#include "tests/win32/support/win_child.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const wchar_t* RELEASE_VARIABLE = L"TOVALEN_TEST_RELEASE";
constexpr DWORD ROLE_LIMIT_MS = 60000;           // bounds a broken run only
constexpr auto DELAY = std::chrono::seconds(3);  // the launcher's wait before the program

// Started by the launcher as the "installer": writes the words it was given, one a line, to the
// file its /LOG= names, then waits for the test's release event.
const test::ChildRole INSTALLER_ROLE(L"launched_installer", [] {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::string words, log;
  for (int i = 1; i < argc; ++i) {
    const std::string w = utf8_of_utf16(argv[i]);
    words += w + "\n";
    if (w.rfind("/LOG=", 0) == 0) log = w.substr(5);
  }
  wchar_t release[128] = {};
  ::GetEnvironmentVariableW(RELEASE_VARIABLE, release, 128);
  HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, release);
  {
    std::ofstream out(fs::path(utf16_of_utf8(log)), std::ios::binary);
    out << words;
  }
  if (event) ::WaitForSingleObject(event, ROLE_LIMIT_MS);
  return 0;
});

struct Process {
  DWORD pid = 0;
  DWORD parent = 0;
};

// The running processes whose executable is named `name`.
std::vector<Process> processes_named(const std::wstring& name) {
  std::vector<Process> out;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e))
    if (_wcsicmp(e.szExeFile, name.c_str()) == 0)
      out.push_back({e.th32ProcessID, e.th32ParentProcessID});
  ::CloseHandle(snap);
  return out;
}

std::wstring name_of_process(DWORD pid) {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  std::wstring name;
  for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e))
    if (e.th32ProcessID == pid) name = e.szExeFile;
  ::CloseHandle(snap);
  return name;
}

TEST(WinLauncher, CommandText) {
  const std::string temp = R"(C:\Users\A User\AppData\Local\Temp\)";
  const std::string text = delayed_cmd_command(
      4s, temp + "Quorvik-Setup.exe",
      {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/LOG=" + temp + "qk-install.log"});
  EXPECT_EQ(text,
            R"(ping -n 5 127.0.0.1 >nul & "C:\Users\A User\AppData\Local\Temp\Quorvik-Setup.exe")"
            R"( /VERYSILENT /SUPPRESSMSGBOXES /NORESTART)"
            R"( /LOG="C:\Users\A User\AppData\Local\Temp\qk-install.log")");
  EXPECT_EQ(cmd_command_line("a & \"b\""), "/d /s /c \"a & \"b\"\"");
  // A % stays as written unless the text up to another % names a variable the interpreter
  // would expand; no Windows path holds a quote or a control character.
  const VariableDefined defined = [](const std::string& name) {
    return name == "TEMP" || name == "USERNAME";
  };
  EXPECT_EQ(delayed_cmd_command(2s, R"(C:\Users\100%\Temp\s.exe)", {R"(/LOG=C:\Users\100%\l.log)"},
                                defined),
            R"(ping -n 3 127.0.0.1 >nul & "C:\Users\100%\Temp\s.exe" /LOG="C:\Users\100%\l.log")");
  EXPECT_EQ(delayed_cmd_command(4s, R"(C:\%NOPE%\s.exe)", {}, defined),
            R"(ping -n 5 127.0.0.1 >nul & "C:\%NOPE%\s.exe")");
  for (const std::string expands :
       {R"(C:\%TEMP%\s.exe)", R"(C:\%TEMP:~0,1%\s.exe)", R"(C:\a%USERNAME:x=y%b\s.exe)"}) {
    SCOPED_TRACE(expands);
    EXPECT_THROW(delayed_cmd_command(4s, expands, {}, defined), std::invalid_argument);
    EXPECT_THROW(delayed_cmd_command(4s, "C:\\s%.exe", {"/LOG=" + expands}, defined),
                 std::invalid_argument);
  }
  // Against this process's environment, which has a TEMP, and the interpreter's own names.
  EXPECT_THROW(delayed_cmd_command(4s, R"(C:\%temp%\s.exe)", {}), std::invalid_argument);
  EXPECT_THROW(delayed_cmd_command(4s, R"(C:\%CD%\s.exe)", {}), std::invalid_argument);
  EXPECT_NO_THROW(delayed_cmd_command(4s, R"(C:\100%\s.exe)", {}));
  for (const std::string bad : {R"(C:\a"b\setup.exe)", "C:\\a\nb"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(delayed_cmd_command(4s, bad, {}), std::invalid_argument);
    EXPECT_THROW(delayed_cmd_command(4s, "C:\\setup.exe", {"/LOG=" + bad}), std::invalid_argument);
    EXPECT_THROW(make_launcher()->start_after(4s, bad, {}), std::exception);
  }
}

TEST(WinLauncher, StartsTheProgramDetachedWithItsSwitchesAndNoneOfOurHandles) {
  test::TempDir dir;
  // A user or temporary folder may hold a %, and what looks like a variable stays as written.
  const fs::path folder = dir.path / "Setup & 100% %NOT_A_VARIABLE% co";
  fs::create_directories(folder / "log dir");
  const fs::path program = folder / "Quorvik Setup.exe";
  fs::copy_file(test::this_program(), program);
  const fs::path log = folder / "log dir" / "qk-install.log";

  // An inheritable handle of ours, as a library might leave one: the pipe reports a broken
  // pipe only once no process holds its writing end.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE pipe_read = nullptr, pipe_write = nullptr;
  ASSERT_TRUE(::CreatePipe(&pipe_read, &pipe_write, &sa, 0));
  ::SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);
  const std::wstring release_name =
      L"Local\\tovalen-launcher-test-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
  ASSERT_NE(release, nullptr);

  const std::vector<std::string> args = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                         "/LOG=" + utf8_of_utf16(log.wstring())};
  // The interpreter hands our environment on: the role and its release event.
  ::SetEnvironmentVariableW(test::ROLE_VARIABLE, L"launched_installer");
  ::SetEnvironmentVariableW(RELEASE_VARIABLE, release_name.c_str());
  const auto asked = std::chrono::steady_clock::now();
  make_launcher()->start_after(DELAY, utf8_of_utf16(program.wstring()), args);
  ::SetEnvironmentVariableW(test::ROLE_VARIABLE, nullptr);
  ::SetEnvironmentVariableW(RELEASE_VARIABLE, nullptr);

  std::string words;
  ASSERT_TRUE(test::eventually([&] {
    std::ifstream in(log, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    words = s.str();
    return words.size() > 0 && words.back() == '\n' && words.find("/LOG=") != std::string::npos;
  })) << words;
  EXPECT_EQ(words, "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/LOG=" +
                       utf8_of_utf16(log.wstring()) + "\n");
  // The interpreter, without a console, waited before it started the program (a lower bound on
  // a wait asked for, with a second's slack for the interpreter's start).
  EXPECT_GE(std::chrono::steady_clock::now() - asked, DELAY - 1s);

  // The program runs on, waiting for its release: start_after did not wait for it. Its parent is
  // the interpreter, and neither holds our pipe.
  const auto running = processes_named(L"Quorvik Setup.exe");
  ASSERT_EQ(running.size(), 1u);
  const std::wstring parent = name_of_process(running[0].parent);
  EXPECT_EQ(_wcsicmp(parent.c_str(), L"cmd.exe"), 0) << utf8_of_utf16(parent);
  ::CloseHandle(pipe_write);
  DWORD available = 0;
  EXPECT_FALSE(::PeekNamedPipe(pipe_read, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ::CloseHandle(pipe_read);

  ::SetEvent(release);
  EXPECT_TRUE(test::eventually([&] { return processes_named(L"Quorvik Setup.exe").empty(); }));
  ::CloseHandle(release);
}

// Only a Windows program is handed to the interpreter: the installers the tests sign, not text
// nor a script for another system.
TEST(WinLauncher, OnlyWindowsProgramsAreAccepted) {
  const auto fixtures = test::stage_folder("TOVALEN_TEST_SIGNED_FIXTURES");
  test::TempDir dir;
  std::ofstream(dir.path / "setup.run", std::ios::binary) << "#!/bin/sh\nexit 0\n";
  std::ofstream(dir.path / "empty.exe", std::ios::binary);
  const std::string no = "this system cannot run the installer: it is not a Windows program";
  struct Case {
    std::filesystem::path file;
    std::string why;
  } cases[] = {
      {fixtures / "signed.exe", ""},
      {fixtures / "unsigned.exe", ""},
      {fixtures / "not-pe.bin", no},
      {fixtures / "truncated.exe", ""},  // its headers are whole; the signature check refuses it
      {dir.path / "setup.run", no},
      {dir.path / "empty.exe", no},
  };
  auto launcher = make_launcher();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(launcher->cannot_run(utf8_of_utf16(c.file.wstring())), c.why);
  }
  EXPECT_EQ(launcher->cannot_run(utf8_of_utf16((dir.path / "missing.exe").wstring()))
                .rfind("this system cannot run the installer: cannot read ", 0),
            0u);
}

}  // namespace
}  // namespace tovalen
