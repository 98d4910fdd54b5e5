#pragma once
// The transcription service: POST /.netlify/functions/transcribe with a submission
// {audio, model, language, user} or a poll {jobId, model}. By default it transcribes the WAV at
// once with the recognizer; tests script the answers of the next requests.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/http_server.h"

namespace tovalen::backend {

class Recognizer;

inline constexpr const char* TRANSCRIBE_PATH = "/.netlify/functions/transcribe";

// How the service answers one request.
struct Behaviour {
  enum class Kind {
    Recognize,    // a submission: COMPLETED with the recognizer's text of its audio
    Completed,    // {"status":"COMPLETED","text":text}
    Job,          // {"jobId":...}; poll number `polls` answers COMPLETED with text (empty: the
                  // recognizer's text), earlier polls IN_PROGRESS
    NeverFinish,  // {"jobId":...}; every poll answers IN_PROGRESS
    Failed,       // {"status":"FAILED"} with "error": text when text is not empty
    NoStatus,     // {} with "error": text when text is not empty
    Stall,        // waits `delay`, then answers COMPLETED with text
    Reset,        // closes the connection without an answer
    ServerError,  // HTTP 500
    NotJson,      // 200 with a body that is not JSON
    NotObject,    // 200 with a JSON array
  };
  Kind kind = Kind::Recognize;
  std::string text;
  int polls = 1;
  std::chrono::milliseconds delay{0};

  static Behaviour of(Kind k, std::string t = "", int polls = 1,
                      std::chrono::milliseconds d = std::chrono::milliseconds{0}) {
    Behaviour b;
    b.kind = k;
    b.text = std::move(t);
    b.polls = polls;
    b.delay = d;
    return b;
  }
  static Behaviour recognize() { return of(Kind::Recognize); }
  static Behaviour completed(std::string t) { return of(Kind::Completed, std::move(t)); }
  static Behaviour job(int polls, std::string t = "") { return of(Kind::Job, std::move(t), polls); }
  static Behaviour never_finish() { return of(Kind::NeverFinish); }
  static Behaviour failed(std::string error = "") { return of(Kind::Failed, std::move(error)); }
  static Behaviour no_status(std::string error = "") {
    return of(Kind::NoStatus, std::move(error));
  }
  static Behaviour stall(std::chrono::milliseconds d, std::string t = "") {
    return of(Kind::Stall, std::move(t), 1, d);
  }
  static Behaviour reset() { return of(Kind::Reset); }
  static Behaviour server_error() { return of(Kind::ServerError); }
  static Behaviour not_json() { return of(Kind::NotJson); }
  static Behaviour not_object() { return of(Kind::NotObject); }
};

class TranscribeService {
 public:
  // Without a recognizer, a submission to transcribe answers FAILED.
  explicit TranscribeService(std::shared_ptr<Recognizer> recognizer = nullptr);

  // The next requests (submissions and polls alike) take these behaviours in order; once the
  // queue is empty, a submission takes the default and a poll follows its job.
  void push(Behaviour b);
  void set_default(Behaviour b);

  // For tests: keep the raw bodies of the next `limit` requests for bodies(). Without it (as in
  // the program) no body outlives its request.
  void record_bodies(std::size_t limit = RECORD_LIMIT);
  // The raw bodies recorded, in order.
  std::vector<std::string> bodies() const;

  static constexpr std::size_t RECORD_LIMIT = 1000;

  ServerResponse handle(const ServerRequest& req);

 private:
  struct JobState {
    int polls_left = 0;  // < 0: never finishes
    std::string text;
  };
  ServerResponse answer(const Behaviour& b, const std::string& audio_b64, bool is_poll);
  std::string recognize(const std::string& audio_b64, bool& ok, std::string& error);
  ServerResponse poll(const std::string& job_id);

  std::shared_ptr<Recognizer> recognizer_;
  mutable std::mutex mu_;
  std::deque<Behaviour> queue_;
  Behaviour default_;
  std::vector<std::string> bodies_;
  std::size_t record_left_ = 0;
  std::map<std::string, JobState> jobs_;
  std::size_t next_job_ = 1;
};

// Serves `service` on `server`; the route keeps the service alive.
void attach_transcribe(HttpServer& server, std::shared_ptr<TranscribeService> service);

}  // namespace tovalen::backend
