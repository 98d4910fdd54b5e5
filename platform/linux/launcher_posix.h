#pragma once
// The shell command the POSIX launcher hands to /bin/sh -c.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tovalen {

// "sleep 4 >/dev/null; 'program' ARG ... /NAME='value'": the program and every value quoted
// for the shell, so no path can be read as more than one word or as shell syntax.
std::string delayed_shell_command(std::chrono::seconds delay, const std::string& program,
                                  const std::vector<std::string>& args);

// Single-quoted for the shell: 'it'\''s'.
std::string shell_quote(const std::string& text);

// Why a program that begins with `head` cannot run here, or empty when it can: an ELF program of
// the same class, byte order and machine as `own` (the first bytes of our own executable), or a
// script with a "#!" line. Pure.
std::string posix_cannot_run_text(std::string_view head, std::string_view own);

}  // namespace tovalen
