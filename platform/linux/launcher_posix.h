#pragma once
// The shell command the POSIX launcher hands to /bin/sh -c.
#include <chrono>
#include <string>
#include <vector>

namespace tovalen {

// "sleep 4 >/dev/null; 'program' ARG ... /NAME='value'": the program and every value quoted
// for the shell, so no path can be read as more than one word or as shell syntax.
std::string delayed_shell_command(std::chrono::seconds delay, const std::string& program,
                                  const std::vector<std::string>& args);

// Single-quoted for the shell: 'it'\''s'.
std::string shell_quote(const std::string& text);

}  // namespace tovalen
