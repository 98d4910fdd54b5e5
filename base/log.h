#pragma once
// startup.log: one line per call, "HH:MM:SS.mmm  message" and CR LF, echoed to the console.
#include <chrono>
#include <string>
#include <string_view>

namespace tovalen {

// Appends one line to startup.log (once a file is set) and echoes it to the console after the
// lock is released. Never fails.
void log(std::string_view message);

// The line for a local time of day, without the line break: "09:41:07.052  main() enter".
std::string log_line(std::chrono::system_clock::time_point when, std::string_view message);

// Points the log at its file and empties it. Until this is called lines go to the console
// only, so a second launch never touches the running copy's file.
void log_open_file(const std::string& path);
std::string log_file_path();

}  // namespace tovalen
