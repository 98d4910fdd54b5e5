#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the local services, with scripted faults for tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tovalen::backend {

struct ServerRequest {
  std::string method;
  std::string target;  // path and query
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
};

using Handler = std::function<ServerResponse(const ServerRequest&)>;

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();  // stops
  // Exact path match (the target without its query).
  void route(const std::string& path, Handler handler);
  // Every path that begins with `prefix` and has no exact route; the longest prefix wins.
  void route_prefix(const std::string& prefix, Handler handler);
  // Listens on 127.0.0.1:port (0: an ephemeral port) and answers on threads of its own;
  // returns the port.
  std::uint16_t start(std::uint16_t port = 0);
  void stop();
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovalen::backend
