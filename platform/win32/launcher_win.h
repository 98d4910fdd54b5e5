#pragma once
// The command text the Windows launcher hands to the command interpreter. Pure.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tovalen {

// timeout /t 4 /nobreak >nul & "program" ARG ... /NAME="value": the program and every value
// quoted, so that a path with spaces or an & stays one word. Throws std::invalid_argument for a
// word the interpreter would read as more than text even inside quotes (", %, a control
// character): Windows paths cannot hold a quote, and a % would expand.
std::string delayed_cmd_command(std::chrono::seconds delay, const std::string& program,
                                const std::vector<std::string>& args);

// The interpreter's own command line for `command`: /d (no AutoRun commands), /s /c "...", so
// that it strips exactly the outer pair of quotes and runs the text as written.
std::string cmd_command_line(const std::string& command);

// Why a file that begins with `head` cannot run here, or empty when it can: a Windows program has
// an MZ header whose e_lfanew points at a "PE\0\0" signature within `head`. Pure.
std::string win_cannot_run_text(std::string_view head);

}  // namespace tovalen
