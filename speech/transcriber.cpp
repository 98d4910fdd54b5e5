// The upload road: one recording as a WAV in a JSON body, then polls of the job until it ends.
#include "speech/transcriber.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/base64.h"
#include "base/clock.h"
#include "base/json_text.h"
#include "base/log.h"
#include "platform/http_client.h"
#include "speech/audio.h"
#include "speech/model_map.h"
#include "speech/transient.h"

namespace tovalen {

namespace {

constexpr const char* TRANSCRIBE_PATH = "/.netlify/functions/transcribe";
constexpr int ATTEMPTS = 3;
constexpr double RETRY_PAUSE = 0.4;  // seconds, times the number of the failed attempt
constexpr double POLL_INTERVAL = 0.8;
constexpr const char* NO_ERROR_TEXT = "cloud transcription failed";
constexpr const char* NO_TEXT = "transcription answer has no text";

bool finished(const std::string& status) {
  return status == "COMPLETED" || status == "FAILED";
}

// The answer must be an object to be read at all; anything else ends the operation at once.
const Json& object_answer(const Json& answer) {
  if (!answer.is_object()) throw std::runtime_error("transcription answer is not a JSON object");
  return answer;
}

}  // namespace

Transcriber::Transcriber(std::function<HttpClient&()> http, const std::string& site,
                         const CallTimeouts& timeouts, std::function<std::string()> user,
                         Clock& clock)
    : http_(std::move(http)),
      site_(site),
      timeouts_(timeouts),
      user_(std::move(user)),
      clock_(clock) {}

Json Transcriber::post(const Json& payload) {
  HttpRequest req;
  req.method = "POST";
  req.url = site_ + TRANSCRIBE_PATH;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json_text(payload);
  req.connect_timeout = timeouts_.transcribe_wait;
  req.read_timeout = timeouts_.transcribe_wait;
  for (int attempt = 1;; ++attempt) {
    try {
      HttpResponse res = http_().request(req);
      if (res.status < 200 || res.status > 299)
        throw std::runtime_error("HTTP Error " + std::to_string(res.status) + ": " + res.reason);
      Json answer = parse_json(res.body);
      if (answer.is_discarded())
        throw std::runtime_error("transcription answer is not JSON (" +
                                 std::to_string(res.body.size()) + " bytes)");
      return answer;
    } catch (const std::exception& e) {
      const std::string text = e.what();
      if (attempt == ATTEMPTS || !is_transient(text)) throw;
      log(transient_log_text(text, attempt));
      clock_.sleep_s(RETRY_PAUSE * attempt);
    }
  }
}

std::string Transcriber::transcribe(const std::vector<float>& audio, const std::string& language) {
  return transcribe_wav(_wav_bytes(audio), language);
}

std::string Transcriber::transcribe_wav(const std::string& wav, const std::string& language) {
  const std::string model = model_of(language);
  Json submission = Json::object();
  submission["audio"] = base64_encode(wav);
  submission["model"] = model;
  submission["language"] = language;
  submission["user"] = user_();

  Json answer = post(submission);
  std::string status = text_member(object_answer(answer), "status");
  const std::string job_id = text_member(answer, "jobId");
  if (!finished(status) && !job_id.empty()) {
    const double deadline =
        clock_.now_s() + std::chrono::duration<double>(timeouts_.transcribe_deadline).count();
    while (clock_.now_s() < deadline) {
      clock_.sleep_s(POLL_INTERVAL);
      Json poll = Json::object();
      poll["jobId"] = job_id;
      poll["model"] = model;
      answer = post(poll);
      status = text_member(object_answer(answer), "status");
      if (finished(status)) break;
    }
  }
  if (status == "COMPLETED") {
    // Only a text, possibly empty, is an answer; a missing or malformed one is a failure that
    // keeps the audio, never "no speech".
    auto text = answer.find("text");
    if (text == answer.end() || !text->is_string()) throw std::runtime_error(NO_TEXT);
    return text->get<std::string>();
  }
  const std::string error = text_member(answer, "error");
  throw std::runtime_error(error.empty() ? NO_ERROR_TEXT : error);
}

}  // namespace tovalen
