// crash.log as whole processes see it: a failing background thread, a fault, an uncaught
// exception of the main thread.
#include "base/crash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/clock.h"
#include "base/threads.h"
#include "tests/unit/child_process.h"

namespace tovalen {
namespace {

using test::ChildRole;
using test::read_text;
using test::run_child;
using test::TempDir;

constexpr const char* HEADER = "\r\n=== uncaught exception ===\r\n";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

[[gnu::noinline]] void fail_deep_inside() {
  throw std::runtime_error("boom in the background");
}

// Waits, without a deadline the test depends on, until the record is there.
void wait_for_file_content(const std::filesystem::path& file) {
  for (int i = 0; i < 2000 && std::filesystem::file_size(file) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

const ChildRole thread_role("background-throws", [](const std::filesystem::path& dir) {
  crash_log_open((dir / "crash.log").string());
  start_thread("failing-worker", [] { fail_deep_inside(); });
  wait_for_file_content(dir / "crash.log");
  // The program goes on: another thread still starts and finishes.
  std::promise<void> done;
  start_thread("next-worker", [&done] { done.set_value(); });
  done.get_future().wait();
  std::printf("still running\n");
  std::fflush(stdout);
});

// A group's member that throws ends alone: its record is written, the member beside it runs on
// until the group stops it, and the group still starts threads.
const ChildRole group_role("group-member-throws", [](const std::filesystem::path& dir) {
  crash_log_open((dir / "crash.log").string());
  auto clock = make_real_clock();
  ThreadGroup group;
  std::promise<void> bystander_waits;
  std::promise<ThreadGroup::WaitEnd> bystander_ended;
  group.start("bystander", [&] {
    bystander_waits.set_value();
    bystander_ended.set_value(group.wait(*clock, 3600));
  });
  bystander_waits.get_future().wait();
  group.start("failing-member", [] { fail_deep_inside(); });
  wait_for_file_content(dir / "crash.log");
  // The record is written once the member's body has been left.
  std::printf("running after the failure: %zu\n", group.running());
  std::promise<void> next_ran;
  group.start("next-member", [&next_ran] { next_ran.set_value(); });
  next_ran.get_future().wait();
  group.stop();
  group.join();
  const bool stopped = bystander_ended.get_future().get() == ThreadGroup::WaitEnd::stopped;
  std::printf("bystander ended by the stop: %s\n", stopped ? "yes" : "no");
  std::fflush(stdout);
});

const ChildRole segv_role("null-dereference", [](const std::filesystem::path& dir) {
  crash_log_open((dir / "crash.log").string());
  std::promise<void> parked;
  start_thread("bystander", [&parked] {
    parked.set_value();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  parked.get_future().wait();
  // A page nobody may touch: a real fault at a known address (a null store would be undefined
  // behaviour, which a sanitizer stops before the fault).
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  std::ofstream(dir / "fault.addr") << std::hex << reinterpret_cast<std::uintptr_t>(page);
  *static_cast<volatile int*>(page) = 1;
});

}  // namespace

// Outside the anonymous namespace, so the crash record can name it.
[[gnu::noinline]] void main_thread_fails() {
  throw std::logic_error("main gave up");
}

// Three calls deep, none of them inlined or left by a jump, so each keeps its own frame.
volatile bool keep_failing = true;
[[gnu::noinline]] void deep_thrower_level3() {
  if (keep_failing) throw std::out_of_range("three calls deep");
  asm volatile("" ::: "memory");
}
[[gnu::noinline]] void deep_thrower_level2() {
  deep_thrower_level3();
  asm volatile("" ::: "memory");
}
[[gnu::noinline]] void deep_thrower_level1() {
  deep_thrower_level2();
  asm volatile("" ::: "memory");
}

namespace {

const ChildRole main_throw_role("main-throws", [](const std::filesystem::path& dir) {
  crash_log_open((dir / "crash.log").string());
  main_thread_fails();
});

const ChildRole deep_throw_role("background-throws-deep", [](const std::filesystem::path& dir) {
  crash_log_open((dir / "crash.log").string());
  // An exception thrown and handled before, on the same thread, must not lend its stack.
  start_thread("deep-worker", [] {
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
    deep_thrower_level1();
  });
  wait_for_file_content(dir / "crash.log");
});

// Another process sends the fault signal: the grandchild kills its parent.
const ChildRole sent_signal_role("segv-sent-by-another", [](const std::filesystem::path& dir) {
  crash_log_open((dir / "crash.log").string());
  const pid_t sender = ::fork();
  if (sender == 0) {
    std::ofstream(dir / "sender.pid") << ::getpid();
    ::kill(::getppid(), SIGSEGV);
    ::_exit(0);
  }
  for (;;) ::pause();
});

const ChildRole raised_signal_role("segv-raised-by-itself", [](const std::filesystem::path& dir) {
  crash_log_open((dir / "crash.log").string());
  ::raise(SIGSEGV);
});

const ChildRole clean_role("clean-run", [](const std::filesystem::path& dir) {
  crash_log_open((dir / "crash.log").string());
  std::promise<void> done;
  start_thread("quiet-worker", [&done] { done.set_value(); });
  done.get_future().wait();
});

TEST(CrashLog, BackgroundFailureAddsOneRecordAndTheProgramGoesOn) {
  TempDir dir;
  const auto r = run_child("background-throws", dir.path);
  EXPECT_TRUE(r.exited(0)) << r.status << "\n" << r.err;
  EXPECT_EQ(r.out, "still running\n");
  const std::string log = read_text(dir / "crash.log");
  EXPECT_EQ(log.rfind(HEADER, 0), 0u) << log;
  EXPECT_EQ(count_of(log, "=== uncaught exception ==="), 1u) << log;
  EXPECT_NE(log.find("Call stack (outermost call first):\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("std::runtime_error: boom in the background\r\n"), std::string::npos) << log;
  // Every line of the record ends in CR LF.
  EXPECT_EQ(count_of(log, "\n"), count_of(log, "\r\n")) << log;
}

TEST(CrashLog, AGroupMemberThatThrowsEndsAloneWithOneRecord) {
  TempDir dir;
  const auto r = run_child("group-member-throws", dir.path);
  EXPECT_TRUE(r.exited(0)) << r.status << "\n" << r.err;
  // The failed member has ended; the bystander runs on until the stop.
  EXPECT_EQ(r.out, "running after the failure: 1\nbystander ended by the stop: yes\n");
  const std::string log = read_text(dir / "crash.log");
  EXPECT_EQ(count_of(log, "=== uncaught exception ==="), 1u) << log;
  EXPECT_NE(log.find("std::runtime_error: boom in the background\r\n"), std::string::npos) << log;
}

TEST(CrashLog, FaultIsReportedWithStacksAndEndsTheProcessWithTheSignal) {
  TempDir dir;
  const auto r = run_child("null-dereference", dir.path);
  EXPECT_TRUE(r.killed_by(SIGSEGV)) << r.status;
  const std::string log = read_text(dir / "crash.log");
  EXPECT_NE(log.find("=== fatal signal ===\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Fatal signal SIGSEGV"), std::string::npos) << log;
  EXPECT_NE(log.find("at address 0x" + read_text(dir / "fault.addr") + "\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Call stack (outermost call first):\r\n  "), std::string::npos) << log;
  EXPECT_NE(log.find("[0x"), std::string::npos) << log;
  // The other thread's stack is there too, under its name.
  EXPECT_NE(log.find("\"bystander\":\r\n"), std::string::npos) << log;
  EXPECT_GE(count_of(log, "Call stack (outermost call first):"), 2u) << log;
}

TEST(CrashLog, UncaughtExceptionOfTheMainThreadEndsWithCodeOneAndARecord) {
  TempDir dir;
  const auto r = run_child("main-throws", dir.path);
  EXPECT_TRUE(r.exited(1)) << r.status;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string log = read_text(dir / "crash.log");
  EXPECT_EQ(log.rfind(HEADER, 0), 0u) << log;
  EXPECT_EQ(count_of(log, "=== uncaught exception ==="), 1u) << log;
  EXPECT_NE(log.find("std::logic_error: main gave up\r\n"), std::string::npos) << log;
  // Not unwound yet when the record is written: the stack still shows where it was thrown.
  EXPECT_NE(log.find("main_thread_fails"), std::string::npos) << log;
}

TEST(CrashLog, ABackgroundRecordShowsTheStackWhereTheExceptionWasThrown) {
  TempDir dir;
  const auto r = run_child("background-throws-deep", dir.path);
  EXPECT_TRUE(r.exited(0)) << r.status << "\n" << r.err;
  const std::string log = read_text(dir / "crash.log");
  EXPECT_EQ(log.rfind(HEADER, 0), 0u) << log;
  EXPECT_NE(log.find("std::out_of_range: three calls deep\r\n"), std::string::npos) << log;
  // Outermost call first, down to the function that threw.
  const auto level1 = log.find("deep_thrower_level1");
  const auto level2 = log.find("deep_thrower_level2");
  const auto level3 = log.find("deep_thrower_level3");
  ASSERT_NE(level3, std::string::npos) << log;
  ASSERT_NE(level2, std::string::npos) << log;
  ASSERT_NE(level1, std::string::npos) << log;
  EXPECT_LT(level1, level2) << log;
  EXPECT_LT(level2, level3) << log;
  // The innermost frame is the thrower, not the machinery that caught or reported it.
  const auto message = log.find("std::out_of_range");
  ASSERT_NE(message, std::string::npos) << log;
  const auto innermost = log.rfind("\r\n  ", message - 2) + 2;
  EXPECT_NE(log.substr(innermost, message - innermost).find("deep_thrower_level3"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("log_current_exception"), std::string::npos) << log;
}

TEST(CrashLog, AFatalSignalFromOutsideNamesItsSenderNotAnAddress) {
  struct Case {
    const char* role;
    bool from_another;
  };
  for (const Case& c : {Case{"segv-sent-by-another", true}, Case{"segv-raised-by-itself", false}}) {
    SCOPED_TRACE(c.role);
    TempDir dir;
    const auto r = run_child(c.role, dir.path);
    EXPECT_TRUE(r.killed_by(SIGSEGV)) << r.status;
    const std::string log = read_text(dir / "crash.log");
    const std::string expected =
        c.from_another ? "Fatal signal SIGSEGV (invalid memory access) sent by process " +
                             read_text(dir / "sender.pid") + "\r\n"
                       : "Fatal signal SIGSEGV (invalid memory access) raised by this process\r\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(log.find("at address"), std::string::npos) << log;
  }
}

TEST(CrashLog, CleanRunLeavesAnEmptyFileThatReplacedTheOldOne) {
  TempDir dir;
  {
    std::ofstream old(dir / "crash.log", std::ios::binary);
    old << "previous run's record";
  }
  const auto r = run_child("clean-run", dir.path);
  EXPECT_TRUE(r.exited(0)) << r.status << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "crash.log"));
  EXPECT_EQ(std::filesystem::file_size(dir / "crash.log"), 0u);
}

}  // namespace
}  // namespace tovalen
