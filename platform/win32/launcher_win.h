#pragma once
// The command text the Windows launcher hands to the command interpreter. Pure.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovalen {

// Whether the command interpreter knows a variable of this name (its own dynamic ones included).
using VariableDefined = std::function<bool(const std::string& name)>;

// ping -n N+1 127.0.0.1 >nul & "program" ARG ... /NAME="value": a wait of N seconds that also
// holds without a console (`timeout` refuses to wait there, and Wine's never waits), then the
// program. The program and every value are quoted, so that a path with spaces or an & stays one
// word. A % stays text (the interpreter keeps %NAME% as written when NAME is no variable; a caret
// cannot escape it inside quotes): the command is refused only where the text between two %s
// names a defined variable. Throws std::invalid_argument then, and for a quote or a control
// character, which no quoting carries (Windows paths cannot hold either).
std::string delayed_cmd_command(std::chrono::seconds delay, const std::string& program,
                                const std::vector<std::string>& args,
                                const VariableDefined& defined);
// The same against this process's environment, which the interpreter inherits.
std::string delayed_cmd_command(std::chrono::seconds delay, const std::string& program,
                                const std::vector<std::string>& args);

// The interpreter's own command line for `command`: /d (no AutoRun commands), /s /c "...", so
// that it strips exactly the outer pair of quotes and runs the text as written.
std::string cmd_command_line(const std::string& command);

// Why a file that begins with `head` cannot run here, or empty when it can: a Windows program has
// an MZ header whose e_lfanew points at a "PE\0\0" signature within `head`. Pure.
std::string win_cannot_run_text(std::string_view head);

}  // namespace tovalen
