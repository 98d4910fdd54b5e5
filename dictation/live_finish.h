#pragma once
#include <condition_variable>
#include <mutex>
#include <string>

namespace tovalen {

// Shared by a live stream's final handler and the stop that waits for it; a late result lands
// here unread.
struct LiveFinal {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  std::string text;
  double t0 = 0;  // when the stop began to finish the stream
};

// "stream: final in {elapsed}s ({audio}s audio)": two decimals, then one.
std::string stream_final_line(double elapsed_s, double audio_s);

}  // namespace tovalen
