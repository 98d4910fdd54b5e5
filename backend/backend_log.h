#pragma once
// The local backend's log: one line per call on stdout, "HH:MM:SS.mmm  [area] message".
#include <string_view>

namespace tovalen::backend {

void backend_log(std::string_view message);
// Silences (or restores) the log, for a benchmark that would drown its figures in it.
void backend_log_mute(bool mute);

}  // namespace tovalen::backend
