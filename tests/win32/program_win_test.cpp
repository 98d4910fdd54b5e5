// The real tovalen.exe under Wine: it starts without a window (no WebView2 SDK in this build)
// with its tray icon and its log, holds the single-instance name so that a second launch only
// signals it and ends without touching its log, and ends through its tray menu's Quit.
#include <gtest/gtest.h>

#include "tests/win32/support/program_copy.h"
#include "tests/win32/support/tray_probe.h"

namespace tovalen {
namespace {

using test::eventually;
using test::ProgramCopy;

TEST(WinProgram, StartsOnceWithTrayAndLogAndQuitsFromTheTray) {
  // No account in its settings: the listener stays off, nothing else is needed.
  ProgramCopy program("http://127.0.0.1:" + std::to_string(test::win_free_port()));
  test::WinChild& first = program.start();
  ASSERT_TRUE(eventually([&] { return program.log_has("start relaunch IPC"); }))
      << program.log() << first.output();
  const std::string log = program.log();
  for (const char* line :
       {"process started (packaged: false)", "main() enter",
        "web view: this build has no window (built without the WebView2 SDK)", "tray started",
        "entering GUI loop", "listener: not started (no active account)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("tray unavailable"), std::string::npos) << log;
  // Lines end in CR LF.
  EXPECT_NE(log.find("main() enter\r\n"), std::string::npos);

  HWND tray = ProgramCopy::tray_window();
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(IsWindowVisible(tray));
  EXPECT_TRUE(test::tray_icon_registered(tray, L"Tovalen"));

  // A second launch finds the name taken, signals the first and ends; the log is the first's.
  {
    test::WinChild& second = program.start();
    EXPECT_EQ(second.wait(test::PROGRAM_LIMIT), 0) << second.output();
    EXPECT_NE(second.output().find("another instance already running"), std::string::npos)
        << second.output();
  }
  EXPECT_EQ(program.log().find("another instance already running"), std::string::npos);
  EXPECT_EQ(first.wait(std::chrono::milliseconds(0)), -1) << "the first copy runs on";

  ASSERT_TRUE(ProgramCopy::quit_through_tray());
  EXPECT_EQ(first.wait(test::PROGRAM_LIMIT), 0) << program.log();
  EXPECT_TRUE(program.log_has("GUI loop returned: window closed")) << program.log();
  EXPECT_EQ(ProgramCopy::tray_window(), nullptr);
}

}  // namespace
}  // namespace tovalen
