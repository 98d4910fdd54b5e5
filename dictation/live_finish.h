#pragma once
#include <string>

namespace tovalen {

// "stream: final in {elapsed}s ({audio}s audio)": two decimals, then one.
std::string stream_final_line(double elapsed_s, double audio_s);

}  // namespace tovalen
