#pragma once
// The time limits of the network calls: the product's values, which tests shorten.
#include <chrono>

namespace tovalen {

struct CallTimeouts {
  // How long a queued transcription job is polled for its text.
  std::chrono::milliseconds transcribe_deadline = std::chrono::seconds(90);
  // Connecting to the transcription service and each wait for its data.
  std::chrono::milliseconds transcribe_wait = std::chrono::seconds(60);
  // Each call of the account service.
  std::chrono::milliseconds account = std::chrono::seconds(15);
};

}  // namespace tovalen
