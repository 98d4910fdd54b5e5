#pragma once
// The microphone. The block callback runs on the audio thread and must only copy the block.
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>

namespace tovalen {

class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual void start() = 0;
  // Delivers what was captured before the call (waiting a bounded time for blocks still on
  // their way), then no more blocks come.
  virtual void stop() = 0;
  virtual void close() = 0;
};

class AudioInput {
 public:
  using BlockFn = std::function<void(const float* samples, std::size_t count)>;
  virtual ~AudioInput() = default;
  // Opens the default input device, 32-bit float samples. Throws AudioError with a clear text
  // when there is no default input device or the device cannot be opened.
  virtual std::unique_ptr<AudioStream> open(int sample_rate, int channels, BlockFn on_block) = 0;
};

std::shared_ptr<AudioInput> make_audio_input();

}  // namespace tovalen
