#pragma once
// The upload road's client: a recording as a WAV to the transcription service, then polls of
// its job until the text comes. Built from the HTTP client (reached on first use), the service's
// address and time limits (read at each call, so a test or a development run may change them),
// the signed-in user's address and the clock of its pauses.
#include <functional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "config/call_timeouts.h"

namespace tovalen {

class Clock;
class HttpClient;

class Transcriber {
 public:
  Transcriber(std::function<HttpClient&()> http, const std::string& site,
              const CallTimeouts& timeouts, std::function<std::string()> user, Clock& clock);

  // The text of `audio` (mono samples at the capture rate) in `language`; throws with the
  // service's or the transport's failure.
  std::string transcribe(const std::vector<float>& audio, const std::string& language);
  // The same for a WAV already made of the signal (a kept dictation's audio).
  std::string transcribe_wav(const std::string& wav, const std::string& language);
  // One call of the service, with the retries of a transient failure.
  Json post(const Json& payload);

 private:
  std::function<HttpClient&()> http_;
  const std::string& site_;
  const CallTimeouts& timeouts_;
  std::function<std::string()> user_;
  Clock& clock_;
};

}  // namespace tovalen
