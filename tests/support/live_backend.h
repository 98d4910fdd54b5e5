#pragma once
// The realtime service and the transcription worker in this process, on a Beast server of the
// backend's own on 127.0.0.1: what the live stream talks to in tests and benchmarks.
#include <chrono>
#include <memory>
#include <string>

#include "backend/http_server.h"
#include "backend/realtime_service.h"
#include "backend/recognizer.h"
#include "backend/stt_worker.h"
#include "tests/support/eventually.h"

namespace tovalen::test {

inline constexpr const char* LIVE_KEY = "test-anon-key-0123456789abcdefghijklmnopqrstu";
// Tests keep what the service and the worker saw, which they never do outside tests.
inline constexpr std::size_t KEEP_RECEIVED = 20000;

struct LiveBackend {
  // Without a recognizer the worker answers "" unless a script gives a text.
  explicit LiveBackend(std::shared_ptr<backend::Recognizer> recognizer = nullptr,
                       backend::RealtimeOptions ro = {}, bool with_worker = true) {
    ro.apikey = LIVE_KEY;
    ro.worker_key = backend::new_worker_key();
    if (ro.keep_received == 0) ro.keep_received = KEEP_RECEIVED;
    realtime = std::make_shared<backend::RealtimeService>(ro);
    backend::attach_realtime(server, realtime);
    port = server.start(0);
    if (!with_worker) return;
    backend::WorkerOptions wo;
    wo.port = port;
    wo.apikey = ro.worker_key;
    wo.keep_records = true;
    auto rt = realtime;
    worker = std::make_unique<backend::SttWorker>(
        wo, std::move(recognizer),
        [rt](const std::string& topic, const std::string& text) { rt->inject(topic, text); });
    worker->start();
    ready = eventually([this] { return worker->joined(); });
  }
  ~LiveBackend() {
    if (worker) worker->stop();
    server.stop();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
  // A client's address, or with the worker's key the worker's.
  std::string worker_key() const { return realtime->options().worker_key; }
  std::string ws_url(const std::string& key = LIVE_KEY) const {
    return "ws://127.0.0.1:" + std::to_string(port) + backend::REALTIME_PATH + "?apikey=" + key +
           "&vsn=1.0.0";
  }

  backend::HttpServer server;
  std::shared_ptr<backend::RealtimeService> realtime;
  std::unique_ptr<backend::SttWorker> worker;
  std::uint16_t port = 0;
  bool ready = false;  // the worker has joined its control topic
};

}  // namespace tovalen::test
