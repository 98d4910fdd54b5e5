#pragma once
// The operating system's half of crash.log (crash_posix.cpp, crash_win.cpp), under the records
// and the terminate hook that crash.cpp writes the same way on every system.
#include <exception>
#include <string>
#include <vector>

namespace tovalen::crash_os {

// The caller's callers, outermost first, leaving out `skip` frames above the caller.
std::vector<std::string> current_stack(int skip);
// Where `current` was thrown, when this thread's last throw was that exception; else empty.
std::vector<std::string> throw_stack(const std::exception_ptr& current);
// Appends one finished record to crash.log, flushed, under the crash lock; nothing while
// crash.log is not open.
void write_record_text(const std::string& record);
bool crash_log_is_open();
// Ends the process at once with status 1: no destructors, no handlers.
[[noreturn]] void end_process();

// Kept by crash.cpp: installs the terminate hook, for the platform's crash_handlers_install.
void install_terminate_hook();

}  // namespace tovalen::crash_os
