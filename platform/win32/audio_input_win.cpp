// Placeholder until WASAPI capture lands: opening the microphone fails with a clear text.
#include "platform/audio_input.h"

namespace tovalen {

namespace {

class UnavailableAudioInput final : public AudioInput {
 public:
  std::unique_ptr<AudioStream> open(int, int, BlockFn) override {
    throw AudioError("microphone capture not available in this Windows build yet");
  }
};

}  // namespace

std::shared_ptr<AudioInput> make_audio_input() {
  return std::make_shared<UnavailableAudioInput>();
}

}  // namespace tovalen
