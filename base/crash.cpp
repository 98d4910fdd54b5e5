// Crash records of uncaught failures and the terminate hook, over the operating system's half
// (crash_os.h).
#include "base/crash.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "base/crash_os.h"
#include "base/crash_record.h"

namespace tovalen {

namespace {

std::terminate_handler previous_terminate = nullptr;

void write_record(const std::string& kind, const std::string& message,
                  const std::vector<std::string>& stack) {
  try {
    crash_os::write_record_text(crash_record_text(kind, message, stack));
  } catch (...) {
  }
}

[[noreturn]] void on_terminate() {
  static std::atomic<bool> once{false};
  if (!crash_os::crash_log_is_open()) {
    // No crash log: the platform's default course (a message and an abort).
    if (previous_terminate) previous_terminate();
    std::abort();
  }
  if (!once.exchange(true)) {
    if (std::current_exception()) {
      log_current_exception();
    } else {
      log_exc("std::terminate", "terminate called without an active exception");
    }
  }
  crash_os::end_process();
}

}  // namespace

void crash_os::install_terminate_hook() {
  previous_terminate = std::set_terminate(on_terminate);
}

void log_exc(const std::string& kind, const std::string& message) {
  std::vector<std::string> stack;
  try {
    stack = crash_os::current_stack(1);
  } catch (...) {
  }
  write_record(kind, message, stack);
}

void log_current_exception() {
  std::vector<std::string> stack;
  std::string kind = "unknown exception";
  std::string message;
  try {
    stack = crash_os::current_stack(1);
    current_exception_kind(kind, message);
    if (auto current = std::current_exception()) {
      // Once unwound, the stack here is the catch site's: the throw's names the failing call.
      if (auto thrown = crash_os::throw_stack(current); !thrown.empty()) stack = std::move(thrown);
    }
  } catch (...) {
  }
  write_record(kind, message, stack);
}

}  // namespace tovalen
