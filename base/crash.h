#pragma once
// crash.log: uncaught failures of any thread and fatal signals.
#include <exception>
#include <string>

namespace tovalen {

// Installs the fatal-signal handler (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and the terminate
// hook for uncaught exceptions. Safe before crash.log is open: until then a fault report goes to
// standard error and an uncaught exception takes the platform's default course. Idempotent.
void crash_handlers_install();

// Opens crash.log (emptied) and keeps it open for the rest of the process; installs the
// handlers when that has not been done. Failures are swallowed: the program then runs without.
void crash_log_open(const std::string& path);

// Writes one crash record: "\r\n=== uncaught exception ===\r\n", the call stack (outermost call
// first), then "<kind>: <message>". Flushed; whole under the crash lock. Nothing happens while
// crash.log is not open.
void log_exc(const std::string& kind, const std::string& message);
// The record for the exception currently being handled (call inside a catch block): its kind is
// the exception's type.
void log_current_exception();

// Gives the calling thread its own stack for the fault handler, so that a stack overflow can
// still be reported; removed again when the object goes. start_thread sets one up.
class ThreadSignalStack {
 public:
  ThreadSignalStack();
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  void* mem_ = nullptr;
};

}  // namespace tovalen
