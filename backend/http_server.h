#pragma once
// The local backend's HTTP/1.1 and WebSocket server on 127.0.0.1 (Boost.Beast on a small pool
// of I/O threads), with bounded resources: time-outs on every read and write, header and body
// limits, a connection limit, and handlers on a fixed worker pool with a queue limit.
//
// Services register before start():
//   route(method, path, handler)         an exact path ("" method: any method)
//   route_prefix(method, prefix, handler) every path that starts with `prefix`
//   websocket(path, upgrade)             a WebSocket upgrade on that path
// An exact route wins over a prefix, a longer prefix over a shorter. Handlers run on the worker
// pool (they may block and burn CPU) unless registered with Run::Inline, which runs them on an
// I/O thread and is only for answers that take no time.
//
// An upgrade handler receives the request and takes over the connection's stream, whose
// executor is a strand of the server's io_context: it runs a beast::websocket::stream on it
// there. It keeps `slot` for as long as the session lives (it holds the connection's place in
// the limit). stop() ends the io_context: a session must keep itself alive through its own
// completion handlers, never outlive the server in another way.
//
// Only our own client is served: a request with an Origin header, a Host other than
// 127.0.0.1[:port], or a body-carrying request whose Content-Type is not application/json is
// refused (403/415) before any service sees it.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovalen::backend {

struct ServerRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ServerResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Scripted faults: wait this long before answering (a stall past the client's time-out),
  // or close the connection without an answer (a reset).
  std::chrono::milliseconds delay{0};
  bool reset = false;
  // When set, the body is this file's content, read from disk as it is written (`body` unused).
  std::string file{};
  std::vector<std::pair<std::string, std::string>> headers{};  // further header fields
};

using Handler = std::function<ServerResponse(const ServerRequest&)>;

// A connection's place in the server's limit. At the limit the server ends the connection that
// made progress longest ago to make room for a newcomer, taken-over ones included: a service
// that took a connection over says when its peer last made progress and how to end it.
class ConnectionSlot {
 public:
  virtual ~ConnectionSlot() = default;
  // The peer sent something just now.
  virtual void progressed() = 0;
  // How to end the connection to make room, run on the connection's strand; without one (a
  // connection the service cannot spare) it is never chosen.
  virtual void evict_with(std::function<void()> end) = 0;
};

struct Upgrade {
  boost::beast::http::request<boost::beast::http::string_body> request;
  boost::beast::tcp_stream stream;
  std::shared_ptr<ConnectionSlot> slot;
};
using UpgradeHandler = std::function<void(Upgrade)>;

enum class Run { Pool, Inline };

struct ServerOptions {
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};  // a new request's header
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};    // between kept-alive ones
  std::chrono::milliseconds body_timeout{std::chrono::seconds(10)};    // each wait on the body
  std::chrono::milliseconds body_deadline{std::chrono::seconds(120)};  // the whole body
  std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
  std::size_t header_limit = 16 * 1024;
  std::size_t body_limit = 64 * 1024 * 1024;  // a long recording as Base64 fits
  // Request body bytes held at once, all connections, charged as they arrive.
  std::size_t body_budget = 128 * 1024 * 1024;
  std::size_t max_connections = 256;
  std::size_t io_threads = 4;
  std::size_t workers = 4;
  std::size_t queue_limit = 64;  // requests waiting for a worker
};

// One line naming the limits in force, for the log.
std::string limits_text(const ServerOptions& o);

class HttpServer {
 public:
  explicit HttpServer(ServerOptions options = {});
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void route(const std::string& path, Handler handler);  // any method
  void route(const std::string& method, const std::string& path, Handler handler,
             Run run = Run::Pool);
  void route_prefix(const std::string& method, const std::string& prefix, Handler handler,
                    Run run = Run::Pool);
  void websocket(const std::string& path, UpgradeHandler handler);

  // Listens on 127.0.0.1:port (0: an ephemeral port); returns the port.
  std::uint16_t start(std::uint16_t port = 0);
  // Closes every connection, waits for the handlers that run, and ends the threads.
  void stop();
  std::uint16_t port() const;
  const ServerOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovalen::backend
