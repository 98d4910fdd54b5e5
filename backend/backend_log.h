#pragma once
// The local backend's log: one line per call on stdout, "HH:MM:SS.mmm  [area] message".
#include <string_view>

namespace tovalen::backend {

void backend_log(std::string_view message);

}  // namespace tovalen::backend
