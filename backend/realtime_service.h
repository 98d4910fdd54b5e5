#pragma once
// The realtime service at /realtime/v1/websocket: Phoenix channels with JSON frames (vsn 1.0.0).
// Clients join "realtime:" topics and broadcast to the topic's other subscribers; "heartbeat" on
// "phoenix" is answered. Hostile input is answered or ignored, never fatal: frames over the size
// limit get a phx_error, a flood past the rate limit gets a system error and is dropped, and a
// connection with no inbound data for the idle limit is closed.
//
// The transcription worker connects with a key of its own. The worker's topics (realtime:stt-*)
// are private to it: what a client broadcasts there reaches only the worker, so no client learns
// another's stream, and only the worker may speak for a stream ("ready", "partial", "final").
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/http_server.h"

namespace tovalen::backend {

inline constexpr const char* REALTIME_PATH = "/realtime/v1/websocket";

struct RealtimeOptions {
  std::string apikey;      // the key clients must pass as the apikey query parameter
  std::string worker_key;  // the transcription worker's own; empty: no connection is the worker
  std::chrono::milliseconds idle_limit{60000};
  std::size_t max_frame = 1048576;       // larger frames are refused with a phx_error
  std::size_t hard_max_frame = 8388608;  // larger ones end the connection
  int max_frames_per_second = 100;
  std::size_t max_topics = 100;       // joined topics per connection
  std::size_t max_topic_bytes = 256;  // longer topic names are refused at the join
  // Frames waiting to be written to one connection; a peer that lets more pile up is dropped.
  std::size_t max_outbox_bytes = 32 * 1048576;
  std::size_t keep_received = 0;  // frames remembered for tests; none outside them
};

// Who an upgrade request says it is.
enum class Caller { refused, client, worker };

class RealtimeSession;

class RealtimeService : public std::enable_shared_from_this<RealtimeService> {
 public:
  explicit RealtimeService(RealtimeOptions opt);

  // Whom an upgrade request for `target` (path and query) names: this service with a client's
  // or the worker's key and the right protocol version, or neither.
  Caller caller(std::string_view target) const;

  // Takes over a connection whose HTTP upgrade request has been read: refuses it (401) when it
  // is not authorized, else accepts the WebSocket and serves it on the stream's executor until
  // it ends.
  // `slot` is held for as long as the session lives.
  void serve(boost::beast::tcp_stream stream,
             boost::beast::http::request<boost::beast::http::string_body> upgrade,
             std::shared_ptr<ConnectionSlot> slot = nullptr);

  // For tests: every text frame received so far, with the number of its connection.
  std::vector<std::pair<int, std::string>> received() const;
  // For tests: sends `text` as it is to every subscriber of `topic`.
  void inject(const std::string& topic, const std::string& text);
  // Open connections.
  std::size_t connections() const;

  const RealtimeOptions& options() const { return opt_; }

 private:
  friend class RealtimeSession;
  void on_frame(const std::shared_ptr<RealtimeSession>& s, const std::string& text);
  void drop(const std::shared_ptr<RealtimeSession>& s);
  void record(int conn, const std::string& text);

  struct Subscriber {
    std::weak_ptr<RealtimeSession> session;
    bool self = false;
  };

  RealtimeOptions opt_;
  mutable std::mutex mu_;
  std::map<std::string, std::map<int, Subscriber>> topics_;
  std::map<int, std::weak_ptr<RealtimeSession>> sessions_;
  std::vector<std::pair<int, std::string>> received_;
  int next_id_ = 1;
};

// A fresh key for the transcription worker, from the system's random source (64 hex digits).
std::string new_worker_key();

// Serves `service` at REALTIME_PATH on `server`; the upgrade hook keeps the service alive.
void attach_realtime(HttpServer& server, std::shared_ptr<RealtimeService> service);

}  // namespace tovalen::backend
