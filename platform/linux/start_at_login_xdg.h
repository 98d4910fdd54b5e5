#pragma once
// The autostart entry that starts the program at login on the Linux desktop. Pure.
#include <string>

namespace tovalen {

// `program` as one Exec word of a desktop entry: in double quotes, with ", `, $ and \ escaped.
std::string desktop_exec_word(const std::string& program);

// The program an entry starts: the small front beside the full program when it is there (it
// ends at once when a copy already runs), else `program` itself.
std::string login_program(const std::string& program);

// The whole entry: the installer's menu entry for `program`, marked to start at login.
std::string autostart_entry_text(const std::string& program);

}  // namespace tovalen
