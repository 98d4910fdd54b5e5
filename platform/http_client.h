#pragma once
// One HTTP(S) request. Transport failures (no connection, TLS, time-out, reset) throw HttpError
// whose text names the cause so that callers can tell transient failures apart:
// it contains "timed out" for a time-out, "Connection" or "reset" for a refused, dropped or
// reset connection, and "ssl" (any case) for TLS failures. Any HTTP status, 2xx or not, is
// returned as a response; the caller decides what an error status means.
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovalen {

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{60000};
  std::chrono::milliseconds read_timeout{60000};  // bounds each wait for data
  // The largest body taken; a longer one fails the request ("larger than ... bytes"). 0: any.
  std::size_t max_body = 0;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // reason phrase of the status line, when the server sent one
  std::string body;
};

class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResponse request(const HttpRequest& req) = 0;
};

std::shared_ptr<HttpClient> make_http_client();

}  // namespace tovalen
