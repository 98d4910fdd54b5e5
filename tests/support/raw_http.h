#pragma once
// A bare HTTP/1.1 client over one TCP connection to 127.0.0.1, for tests that must behave as no
// well-mannered client does: hold connections idle, send a header a byte at a time, send less
// body than announced, send more than allowed. Every wait is bounded; replies are read with
// Beast's parser.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovalen::test {

struct RawReply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names as sent
};

// The text of a request; `fields` come after Host (given unless `host` is empty) and, for a
// body, Content-Type (unless `content_type` is empty) and Content-Length.
inline std::string request_text(const std::string& method, const std::string& target,
                                const std::string& host, const std::string& body = "",
                                const std::string& content_type = "application/json",
                                const std::vector<std::string>& fields = {}) {
  std::string t = method + " " + target + " HTTP/1.1\r\n";
  if (!host.empty()) t += "Host: " + host + "\r\n";
  for (const auto& f : fields) t += f + "\r\n";
  if (!body.empty() || method == "POST") {
    if (!content_type.empty()) t += "Content-Type: " + content_type + "\r\n";
    t += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return t + "\r\n" + body;
}

class RawConnection {
 public:
  // Connected, or !ok() when the connection could not be made.
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }

  // False once the peer has gone.
  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One reply; none when the connection ended, or `limit` passed, before a whole one came.
  std::optional<RawReply> read_reply(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (!pending_.empty() && !parser.is_done()) {
        boost::beast::error_code ec;
        const std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
        if (ec == http::error::need_more) break;
        if (ec) return std::nullopt;
        pending_.erase(0, used);
        if (used == 0) break;
      }
      if (parser.is_done()) break;
      if (!fill(end)) return std::nullopt;
    }
    RawReply r;
    r.status = static_cast<int>(parser.get().result_int());
    r.body = parser.get().body();
    for (const auto& f : parser.get()) r.headers[std::string(f.name_string())] = f.value();
    return r;
  }

  // True when something came within `limit` (kept for read_reply): the peer has begun to answer.
  bool answering_within(std::chrono::milliseconds limit) {
    return !pending_.empty() || fill(std::chrono::steady_clock::now() + limit);
  }

  // True when the peer closed the connection (an end or a reset) within `limit`; what it sent
  // before that is dropped.
  bool closed_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (fill(end)) pending_.clear();
    return gone_;
  }

 private:
  // Reads what has come, waiting until `end`; false at the end of the connection or the time.
  bool fill(std::chrono::steady_clock::time_point end) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      char buf[64 * 1024];
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        gone_ = true;
        return false;
      }
      pending_.append(buf, static_cast<std::size_t>(got));
      return true;
    }
  }

  int fd_ = -1;
  std::string pending_;
  bool gone_ = false;
};

// One request on a fresh connection and its reply.
inline std::optional<RawReply> round_trip(
    std::uint16_t port, const std::string& text,
    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  RawConnection c(port);
  if (!c.ok() || !c.send(text)) return std::nullopt;
  return c.read_reply(limit);
}

}  // namespace tovalen::test
