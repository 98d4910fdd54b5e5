#pragma once
// Where a stream of speech pauses: after enough speech, a run of quiet long enough to end a
// sentence, or after a long stretch, a shorter gap. The general model decodes each stretch between
// pauses as an utterance of its own, so that the work left at the end of a long stream is only its
// last stretch.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tovalen::backend {

class PauseSplit {
 public:
  // The offsets in `samples` (16 kHz, at the upload road's level) where a pause has lasted long
  // enough to cut; the state carries over from one call to the next.
  std::vector<std::size_t> feed(std::span<const std::int16_t> samples);

 private:
  std::size_t frame_at_ = 0;  // samples of the current 10 ms frame so far
  double frame_sq_ = 0;
  std::size_t speech_frames_ = 0;  // since the last cut
  std::size_t quiet_frames_ = 0;   // in a row
};

}  // namespace tovalen::backend
