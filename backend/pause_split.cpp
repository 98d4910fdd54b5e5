#include "backend/pause_split.h"

#include <cmath>

namespace tovalen::backend {

namespace {

constexpr std::size_t FRAME = 160;      // 10 ms
constexpr double QUIET_RMS = 0.015;     // a tenth of the level speech is brought to
constexpr std::size_t MIN_SPEECH = 50;  // frames: half a second of speech before a cut
constexpr std::size_t MIN_PAUSE = 30;   // frames of quiet in a row that end a stretch
// A speaker who runs on without a breath still gets cuts: the longer the stretch, the shorter the
// gap that ends it, so the decode left at the end stays a few seconds of speech at most.
constexpr std::size_t LONG_STRETCH = 500;  // 5 s of speech: a gap between words will do
constexpr std::size_t WORD_GAP = 8;
constexpr std::size_t MAX_STRETCH = 1000;  // 10 s: any short dip
constexpr std::size_t DIP = 3;

// Frames of quiet that end a stretch holding `speech` frames of speech.
std::size_t pause_needed(std::size_t speech) {
  if (speech >= MAX_STRETCH) return DIP;
  if (speech >= LONG_STRETCH) return WORD_GAP;
  return MIN_PAUSE;
}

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
    ++quiet_frames_;
    if (speech_frames_ >= MIN_SPEECH && quiet_frames_ >= pause_needed(speech_frames_)) {
      cuts.push_back(i + 1);
      speech_frames_ = 0;
    }
  }
  return cuts;
}

}  // namespace tovalen::backend
