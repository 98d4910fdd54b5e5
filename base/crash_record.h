#pragma once
// The text of one crash record, the same on every system: header, call stack (outermost call
// first), then "<kind>: <message>", every line ending in CR LF.
#include <string>
#include <vector>

namespace tovalen {

inline constexpr const char* CRASH_RECORD_HEADER = "\r\n=== uncaught exception ===\r\n";
inline constexpr const char* CRASH_FAULT_HEADER = "\r\n=== fatal signal ===\r\n";
inline constexpr const char* CRASH_STACK_TITLE = "Call stack (outermost call first):\r\n";

std::string crash_record_text(const std::string& kind, const std::string& message,
                              const std::vector<std::string>& stack);

// A C++ symbol name made readable ("_ZN7tovalen3fooEv" -> "tovalen::foo()"); the name itself
// when it is no mangled name.
std::string demangle(const char* name);

// The kind of the exception being handled (inside a catch block) and its what(), if any.
void current_exception_kind(std::string& kind, std::string& message);

}  // namespace tovalen
