// The fatal-fault report on Windows: a process that faults writes crash.log with the exception's
// code and address and the faulting thread's stack, function names included, and ends with the
// exception's code; an uncaught exception leaves its record and ends the process with code 1.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/crash.h"
#include "base/path_utf8.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"
#include "tests/win32/support/win_child.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;
constexpr auto PROCESS_LIMIT = 60s;  // bounds a broken run only

volatile int* volatile NOWHERE = nullptr;

[[gnu::noinline]] void write_through_null_pointer() {
  *NOWHERE = 1;
}

[[gnu::noinline]] void fault_one_level_down() {
  write_through_null_pointer();
  ::OutputDebugStringW(L"not reached");
}

[[gnu::noinline]] void throw_nobody_catches() {
  throw std::logic_error("nobody catches this");
}

std::filesystem::path crash_log_in(const std::filesystem::path& dir) {
  return dir / "crash.log";
}

const test::ChildRole FAULT_ROLE(L"fault", [] {
  crash_log_open(utf8_of_path(crash_log_in(std::filesystem::current_path())));
  fault_one_level_down();
  return 0;
});

const test::ChildRole THROW_ROLE(L"uncaught", [] {
  crash_log_open(utf8_of_path(crash_log_in(std::filesystem::current_path())));
  throw_nobody_catches();
  return 0;
});

// "win32_tests.exe+0x1537" for an address inside this program.
std::string module_offset(const void* address) {
  const auto base = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
  char buf[32];
  std::snprintf(buf, sizeof buf, "+0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address) - base));
  return test::this_program().filename().string() + buf;
}

// Where the frame of an address inside function `fn` (at most `span` bytes long) is in the log.
std::size_t frame_within(const std::string& log, const void* fn, std::size_t span) {
  for (std::size_t d = 0; d < span; ++d) {
    const std::string at = module_offset(static_cast<const char*>(fn) + d) + " [";
    if (auto pos = log.find(at); pos != std::string::npos) return pos;
  }
  return std::string::npos;
}

constexpr std::size_t FUNCTION_SPAN = 64;  // both functions are a few instructions long

TEST(WinCrashLog, AFaultWritesCodeAddressAndTheFaultingStack) {
  test::TempDir dir;
  test::WinChild child = test::WinChild::role(L"fault", dir.path);
  EXPECT_EQ(static_cast<unsigned long>(child.wait(PROCESS_LIMIT)), 0xC0000005ul) << child.output();
  const std::string log = test::read_text(crash_log_in(dir.path));
  for (const char* part : {"=== fatal signal ===\r\n",
                           "Fatal exception EXCEPTION_ACCESS_VIOLATION (invalid memory access) "
                           "0xc0000005 at address 0x0\r\nFaulting instruction: ",
                           "Call stack (outermost call first):\r\n  "}) {
    EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
  }
  // The faulting instruction lies in the function that wrote through the null pointer, and the
  // stack holds it and its caller, outermost first. (Names come from dbghelp, which reads no
  // debug data of a MinGW build: this program's frames are module and offset; the system's
  // frames carry names.)
  const void* inner = reinterpret_cast<const void*>(&write_through_null_pointer);
  const void* outer = reinterpret_cast<const void*>(&fault_one_level_down);
  const std::size_t fault_at = frame_within(log, inner, FUNCTION_SPAN);
  ASSERT_NE(fault_at, std::string::npos) << module_offset(inner) << "\n" << log;
  EXPECT_LT(fault_at, log.find("Call stack")) << log;
  const std::string stack = log.substr(log.find("Call stack"));
  const std::size_t caller = frame_within(stack, outer, FUNCTION_SPAN);
  const std::size_t faulting = frame_within(stack, inner, FUNCTION_SPAN);
  ASSERT_NE(caller, std::string::npos) << module_offset(outer) << "\n" << log;
  ASSERT_NE(faulting, std::string::npos) << log;
  EXPECT_LT(caller, faulting) << log;
  EXPECT_NE(stack.find("BaseThreadInitThunk+0x"), std::string::npos) << log;
}

TEST(WinCrashLog, AnUncaughtExceptionLeavesItsRecord) {
  test::TempDir dir;
  test::WinChild child = test::WinChild::role(L"uncaught", dir.path);
  EXPECT_EQ(child.wait(PROCESS_LIMIT), 1) << child.output();
  const std::string log = test::read_text(crash_log_in(dir.path));
  EXPECT_NE(log.find("=== uncaught exception ===\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("std::logic_error: nobody catches this"), std::string::npos) << log;
}

}  // namespace
}  // namespace tovalen
