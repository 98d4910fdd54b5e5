#include "backend/pause_split.h"

#include <cmath>

namespace tovalen::backend {

namespace {

constexpr std::size_t FRAME = 160;      // 10 ms
constexpr double QUIET_RMS = 0.015;     // a tenth of the level speech is brought to
constexpr std::size_t MIN_SPEECH = 50;  // frames: half a second of speech before a cut
constexpr std::size_t MIN_PAUSE = 30;   // frames of quiet in a row that end a stretch

}  // namespace

std::vector<std::size_t> PauseSplit::feed(std::span<const std::int16_t> samples) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double x = samples[i] / 32768.0;
    frame_sq_ += x * x;
    if (++frame_at_ < FRAME) continue;
    const bool quiet = std::sqrt(frame_sq_ / FRAME) < QUIET_RMS;
    frame_at_ = 0;
    frame_sq_ = 0;
    if (!quiet) {
      ++speech_frames_;
      quiet_frames_ = 0;
      continue;
    }
    if (++quiet_frames_ == MIN_PAUSE && speech_frames_ >= MIN_SPEECH) {
      cuts.push_back(i + 1);
      speech_frames_ = 0;
    }
  }
  return cuts;
}

}  // namespace tovalen::backend
