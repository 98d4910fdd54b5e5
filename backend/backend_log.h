#pragma once
// The local backend's log: one line per call on stdout, "HH:MM:SS.mmm  [area] message".
#include <string>
#include <string_view>

namespace tovalen::backend {

// Logs `message` as one line, its control characters escaped (see log_safe_text).
void backend_log(std::string_view message);
// `message` with every control character (C0, DEL, and C1 as UTF-8) written as \xNN or \u00NN,
// so that text a client sent can neither break a line nor drive a terminal.
std::string log_safe_text(std::string_view message);
// Silences (or restores) the log, for a benchmark that would drown its figures in it.
void backend_log_mute(bool mute);

}  // namespace tovalen::backend
