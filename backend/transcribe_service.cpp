#include "backend/transcribe_service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "backend/backend_log.h"
#include "backend/recognizer.h"
#include "backend/wav_read.h"
#include "base/base64.h"
#include "base/json_text.h"
#include "base/number_text.h"

namespace tovalen::backend {

namespace {

constexpr const char* IN_PROGRESS = "IN_PROGRESS";
constexpr double SAMPLE_RATE = 16000.0;

ServerResponse json_answer(const Json& j, int status = 200) {
  return ServerResponse{status, "application/json", json_text(j)};
}

Json status_with_error(const char* status, const std::string& error) {
  Json j = Json::object();
  if (status) j["status"] = status;
  if (!error.empty()) j["error"] = error;
  return j;
}

}  // namespace

TranscribeService::TranscribeService(std::shared_ptr<Recognizer> recognizer)
    : recognizer_(std::move(recognizer)) {}

void TranscribeService::push(Behaviour b) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(b));
}

void TranscribeService::set_default(Behaviour b) {
  std::lock_guard<std::mutex> lock(mu_);
  default_ = std::move(b);
}

void TranscribeService::record_bodies(std::size_t limit) {
  std::lock_guard<std::mutex> lock(mu_);
  record_left_ = limit;
}

std::vector<std::string> TranscribeService::bodies() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bodies_;
}

std::string TranscribeService::recognize(const std::string& audio_b64, bool& ok,
                                         std::string& error) {
  ok = false;
  if (!recognizer_) {
    error = "no recognizer";
    return "";
  }
  auto wav = base64_decode(audio_b64);
  if (!wav) {
    error = "audio is not Base64";
    return "";
  }
  auto pcm = pcm16_of_wav(*wav);
  if (!pcm) {
    error = "audio is not a WAV file of 16 kHz mono 16-bit PCM";
    return "";
  }
  auto t0 = std::chrono::steady_clock::now();
  std::string text = recognizer_->recognize(*pcm);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  backend_log("[transcribe] " + fixed_text(pcm->size() / SAMPLE_RATE, 2) + " s of audio in " +
              fixed_text(took, 2) + " s: \"" + text + "\"");
  ok = true;
  return text;
}

ServerResponse TranscribeService::poll(const std::string& job_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return json_answer(status_with_error("FAILED", "unknown job"));
  JobState& job = it->second;
  if (job.polls_left < 0 || --job.polls_left > 0)
    return json_answer(Json{{"status", IN_PROGRESS}, {"jobId", job_id}});
  Json done{{"status", "COMPLETED"}, {"text", job.text}};
  jobs_.erase(it);
  return json_answer(done);
}

ServerResponse TranscribeService::answer(const Behaviour& b, const std::string& audio_b64,
                                         bool is_poll) {
  using K = Behaviour::Kind;
  switch (b.kind) {
    case K::Recognize: {
      bool ok = false;
      std::string error;
      std::string text = recognize(audio_b64, ok, error);
      if (!ok) return json_answer(status_with_error("FAILED", error));
      return json_answer(Json{{"status", "COMPLETED"}, {"text", text}});
    }
    case K::Completed:
      return json_answer(Json{{"status", "COMPLETED"}, {"text", b.text}});
    case K::Job:
    case K::NeverFinish: {
      JobState job;
      job.polls_left = b.kind == K::NeverFinish ? -1 : std::max(b.polls, 1);
      job.text = b.text;
      if (b.kind == K::Job && job.text.empty() && !is_poll) {
        bool ok = false;
        std::string error;
        job.text = recognize(audio_b64, ok, error);
        if (!ok) return json_answer(status_with_error("FAILED", error));
      }
      std::lock_guard<std::mutex> lock(mu_);
      std::string id = "job-" + std::to_string(next_job_++);
      jobs_[id] = job;
      return json_answer(Json{{"jobId", id}});
    }
    case K::Failed:
      return json_answer(status_with_error("FAILED", b.text));
    case K::NoStatus:
      return json_answer(status_with_error(nullptr, b.text));
    case K::Stall: {
      ServerResponse r = json_answer(Json{{"status", "COMPLETED"}, {"text", b.text}});
      r.delay = b.delay;
      return r;
    }
    case K::Reset: {
      ServerResponse r;
      r.reset = true;
      return r;
    }
    case K::ServerError:
      return json_answer(Json{{"error", "scripted failure"}}, 500);
    case K::NotJson:
      return ServerResponse{200, "text/html", "<html>upstream hiccup</html>"};
    case K::NotObject:
      return json_answer(Json::array({"COMPLETED"}));
  }
  return json_answer(status_with_error("FAILED", "unknown behaviour"));
}

ServerResponse TranscribeService::handle(const ServerRequest& req) {
  std::optional<Behaviour> scripted;
  Behaviour fallback;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (record_left_ > 0) {
      --record_left_;
      bodies_.push_back(req.body);
    }
    if (!queue_.empty()) {
      scripted = queue_.front();
      queue_.pop_front();
    }
    fallback = default_;
  }
  if (req.method != "POST") return json_answer(Json{{"error", "POST only"}}, 405);
  Json body = parse_json(req.body);
  if (!body.is_object()) return json_answer(Json{{"error", "body is not a JSON object"}}, 400);
  std::string job_id = text_member(body, "jobId");
  bool is_poll = body.contains("jobId");
  if (!is_poll)
    backend_log("[transcribe] submission: model " + text_member(body, "model") + ", language " +
                text_member(body, "language"));
  if (scripted) return answer(*scripted, text_member(body, "audio"), is_poll);
  if (is_poll) return poll(job_id);
  return answer(fallback, text_member(body, "audio"), false);
}

void attach_transcribe(HttpServer& server, std::shared_ptr<TranscribeService> service) {
  server.route(TRANSCRIBE_PATH,
               [service](const ServerRequest& req) { return service->handle(req); });
}

}  // namespace tovalen::backend
