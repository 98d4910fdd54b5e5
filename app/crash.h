#pragma once
// crash.log: uncaught failures of any thread and fatal signals.
#include <exception>
#include <string>

namespace tovalen {

// Opens crash.log (emptied), installs the fatal-signal handler and the main thread's
// terminate hook. Failures are swallowed: the program then runs without them.
void crash_log_open(const std::string& path);

// Writes one crash record: "\r\n=== uncaught exception ===\r\n", the kind, the message and a
// call stack. Flushed; whole under the crash lock.
void log_exc(const std::string& kind, const std::string& message);
// The record for the exception currently being handled (call inside a catch block).
void log_current_exception();

}  // namespace tovalen
