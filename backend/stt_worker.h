#pragma once
// The transcription worker: a client of the realtime service on a WebSocket connection of its
// own, on a thread of its own. It joins "realtime:stt-ctrl", takes each "open", joins that
// stream's topic, says "ready", decodes "chunk" audio in order with the recognizer's incremental
// decoder as it arrives, broadcasts "partial" texts (at most one per partial_every) and on "end"
// the "final" that decoder reached. Recognition runs on a pool of threads of its own, so that
// the connection's thread and the other streams never wait for it.
// Tests script how it answers the next streams.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"

namespace tovalen::backend {

class Recognizer;

struct WorkerScript {
  enum class Kind {
    normal,
    never_ready,        // joins but never says "ready"
    ready_after,        // says "ready" after `delay`
    no_final,           // never sends "final"
    final_before_stop,  // sends "final" right after "ready"
    drop_mid_stream,    // drops its connection at the first chunk (and connects again)
    oversize_frame,     // the service sends the client a message over 8 MiB after "ready"
    not_json,           // the service sends the client a text that is not JSON after "ready"
    service_noise,      // the service's own system and presence messages after "ready"
    null_partial,       // a "partial" whose text is null after "ready"
    two_finals,         // "final", then a second one with the text "second final"
  };
  Kind kind = Kind::normal;
  std::chrono::milliseconds delay{0};
  std::string text;  // when not empty, the final's text in place of the recognizer's
  // When not empty, the partial texts in place of the decoder's: one per chunk, in this order,
  // until they run out (a script that revises earlier words does it deterministically).
  std::vector<std::string> partials;
};

// What the worker saw of one stream.
struct StreamRecord {
  Json open;          // the "open" payload
  std::string audio;  // the chunks' audio, decoded and joined in arrival order
  std::size_t chunks = 0;
  Json end;                           // the "end" payload, null until it came
  std::vector<std::string> partials;  // the partial texts it sent
  std::string final_text;             // what it answered
  // When its last chunk came, when the "end" came, when the final text was decoded and when the
  // "final" was queued for the service: where a live final's time goes.
  std::chrono::steady_clock::time_point last_chunk_at{}, end_at{}, decoded_at{}, final_at{};
};

struct WorkerOptions {
  std::uint16_t port = 0;  // the realtime service on 127.0.0.1
  std::string apikey;      // the worker's own key to the service
  std::chrono::milliseconds reconnect{500};
  std::chrono::milliseconds partial_every{250};
  // Streams recognised at once; each of these threads has a decoder loaded from the start.
  std::size_t decode_threads = 4;
  WorkerScript script;        // for every stream that no pushed script is waiting for
  bool keep_records = false;  // what it saw of each stream, for stream(); off outside tests
};

// "normal", "never-ready", "no-final", ... (the kind's name with "-" for "_"); nothing for others.
std::optional<WorkerScript::Kind> worker_kind(const std::string& name);

class SttWorker {
 public:
  // `inject` sends a raw text to a topic's subscribers through the service (for the scripted
  // frames that no client could send); without it those scripts only answer normally.
  SttWorker(WorkerOptions opt, std::shared_ptr<Recognizer> recognizer,
            std::function<void(const std::string& topic, const std::string& text)> inject = {});
  ~SttWorker();  // stops
  void start();
  void stop();

  void push(WorkerScript script);  // the next "open" takes it; then the default (normal)
  bool joined() const;             // its control topic join has been answered
  std::optional<StreamRecord> stream(const std::string& sid) const;  // with keep_records
  // Seconds spent decoding and seconds of audio decoded, for the benchmark.
  std::pair<double, double> decoding() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovalen::backend
