#pragma once
// A realtime service inside the test: each connection answers the stream's "open" with "ready"
// and its "end" with a final text, and counts the audio bytes of its chunks. Receives wait on
// their messages (and a wake), never on a period.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/base64.h"
#include "base/json_text.h"
#include "platform/websocket_client.h"
#include "speech/realtime_frames.h"

namespace tovalen {

class FakeRealtime : public WebSocketClient {
 public:
  explicit FakeRealtime(std::string final_text) : final_text_(std::move(final_text)) {}

  std::unique_ptr<WebSocket> open(const std::string&, const WebSocketOptions&) override {
    return std::make_unique<Socket>(*this);
  }

  // Audio bytes of every chunk so far, over all connections.
  std::size_t chunk_bytes() {
    std::lock_guard<std::mutex> lock(mu_);
    return chunk_bytes_;
  }

 private:
  class Socket : public WebSocket {
   public:
    explicit Socket(FakeRealtime& service) : service_(service) {}

    void send(const std::string& text) override {
      const Json frame = parse_json(text);
      const Json& payload = frame.value("payload", Json::object());
      const std::string event = payload.is_object() ? payload.value("event", "") : "";
      // A worker answers on the stream's own topic, which the "open" names.
      if (event == "open") {
        {
          std::lock_guard<std::mutex> lock(mu_);
          topic_ = stream_topic(payload["payload"].value("sid", ""));
        }
        reply("ready", Json::object());
      }
      if (event == "chunk") {
        const auto audio = base64_decode(payload["payload"].value("audio", ""));
        std::lock_guard<std::mutex> lock(service_.mu_);
        service_.chunk_bytes_ += audio ? audio->size() : 0;
      }
      if (event == "end") reply("final", Json{{"text", service_.final_text_}});
    }

    WebSocketReceived receive(std::chrono::milliseconds wait) override {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, wait, [&] { return !inbox_.empty() || woken_; });
      woken_ = false;
      if (inbox_.empty()) return {};
      WebSocketReceived r{WebSocketReceived::Kind::message, std::move(inbox_.front())};
      inbox_.pop_front();
      return r;
    }

    void wake() override {
      std::lock_guard<std::mutex> lock(mu_);
      woken_ = true;
      cv_.notify_all();
    }

    void close() override {}

   private:
    void reply(const std::string& event, const Json& inner) {
      std::lock_guard<std::mutex> lock(mu_);
      const Json frame{{"topic", topic_},
                       {"event", "broadcast"},
                       {"payload", Json{{"event", event}, {"payload", inner}}}};
      inbox_.push_back(json_text(frame));
      cv_.notify_all();
    }

    FakeRealtime& service_;
    std::string topic_;  // the stream's, once its "open" came
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> inbox_;
    bool woken_ = false;
  };

  const std::string final_text_;
  std::mutex mu_;
  std::size_t chunk_bytes_ = 0;
};

}  // namespace tovalen
