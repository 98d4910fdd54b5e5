#include "backend/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tovalen::backend {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr int LISTEN_BACKLOG = 64;
constexpr std::size_t BODY_LIMIT = 64 * 1024 * 1024;  // a long recording as Base64 fits

std::string path_of(const std::string& target) {
  return target.substr(0, target.find('?'));
}

}  // namespace

struct HttpServer::Impl {
  struct Connection {
    int fd = -1;  // -1 once closed; guarded by conn_mu
    std::thread thread;
    bool done = false;
  };

  std::mutex routes_mu;
  std::map<std::string, Handler> routes;
  std::map<std::string, Handler> prefix_routes;

  std::mutex conn_mu;
  std::condition_variable stop_cv;  // wakes scripted delays on stop
  std::list<Connection> conns;
  std::atomic<bool> stopping{false};

  int listen_fd = -1;
  int wake_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;
  asio::io_context ioc;  // only to wrap accepted sockets for the parser; never run

  Handler find(const std::string& path) {
    std::lock_guard<std::mutex> lock(routes_mu);
    auto it = routes.find(path);
    if (it != routes.end()) return it->second;
    // The longest prefix sorts last among those that match.
    Handler best;
    for (const auto& [prefix, h] : prefix_routes)
      if (path.compare(0, prefix.size(), prefix) == 0) best = h;
    return best;
  }

  // Reaps connection threads that have finished; called by the acceptor thread.
  void reap() {
    std::list<Connection> finished;
    {
      std::lock_guard<std::mutex> lock(conn_mu);
      for (auto it = conns.begin(); it != conns.end();) {
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), conns, it);
        it = next;
      }
    }
    for (auto& c : finished)
      if (c.thread.joinable()) c.thread.join();
  }

  void close_conn(Connection& c, bool abortive) {
    std::lock_guard<std::mutex> lock(conn_mu);
    if (c.fd < 0) return;
    if (abortive) {
      // SO_LINGER 0: the close sends RST, so the client sees a reset rather than an orderly end.
      linger lg{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    ::close(c.fd);
    c.fd = -1;
  }

  // Waits out a scripted delay; false when the server stops meanwhile.
  bool wait_delay(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(conn_mu);
    return !stop_cv.wait_for(lock, d, [this] { return stopping.load(); });
  }

  ServerResponse answer(const http::request<http::string_body>& req) {
    ServerRequest sr;
    sr.method = std::string(req.method_string());
    sr.target = std::string(req.target());
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      sr.headers[name] = std::string(f.value());
    }
    sr.body = req.body();
    Handler h = find(path_of(sr.target));
    if (!h) return ServerResponse{404, "application/json", R"({"error":"not found"})"};
    try {
      return h(sr);
    } catch (const std::exception& e) {
      ServerResponse r;
      r.status = 500;
      r.content_type = "text/plain";
      r.body = e.what();
      return r;
    }
  }

  void serve(Connection& c) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(conn_mu);
      fd = ::dup(c.fd);  // the parser's socket owns the copy; c.fd stays for stop()'s shutdown
    }
    tcp::socket sock(ioc);
    beast::error_code ec;
    sock.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      close_conn(c, false);
      return;
    }
    beast::flat_buffer buf;
    bool abortive = false;
    while (!stopping) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(BODY_LIMIT);
      http::read(sock, buf, parser, ec);
      if (ec == http::error::end_of_stream || ec == asio::error::eof) break;
      if (ec) {
        if (ec.category() == make_error_code(http::error::bad_method).category()) {
          // Not HTTP (a TLS hello, garbage): say so and close.
          http::response<http::string_body> bad{http::status::bad_request, 11};
          bad.set(http::field::content_type, "text/plain");
          bad.body() = "bad request";
          bad.keep_alive(false);
          bad.prepare_payload();
          http::write(sock, bad, ec);
        }
        break;
      }
      auto req = parser.release();
      ServerResponse r = answer(req);
      if (r.delay.count() > 0 && !wait_delay(r.delay)) break;
      if (r.reset) {
        abortive = true;
        break;
      }
      http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
      res.set(http::field::server, "tovalen-backend");
      res.set(http::field::content_type, r.content_type);
      res.body() = std::move(r.body);
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(sock, res, ec);
      if (ec || !req.keep_alive()) break;
    }
    if (abortive) {
      linger lg{1, 0};
      ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    } else {
      sock.shutdown(tcp::socket::shutdown_send, ec);
    }
    sock.close(ec);
    close_conn(c, abortive);
  }

  void accept_loop() {
    while (!stopping) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int n = ::poll(fds, 2, 500);
      reap();
      if (n < 0 && errno != EINTR) break;
      if (stopping) break;
      if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> lock(conn_mu);
      if (stopping) {
        ::close(fd);
        break;
      }
      conns.emplace_back();
      Connection& c = conns.back();
      c.fd = fd;
      c.thread = std::thread([this, &c] {
        try {
          serve(c);
        } catch (...) {
          close_conn(c, false);
        }
        std::lock_guard<std::mutex> l(conn_mu);
        c.done = true;
      });
    }
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
  stop();
}

void HttpServer::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->routes_mu);
  impl_->routes[path] = std::move(handler);
}

void HttpServer::route_prefix(const std::string& prefix, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->routes_mu);
  impl_->prefix_routes[prefix] = std::move(handler);
}

std::uint16_t HttpServer::start(std::uint16_t port) {
  Impl& m = *impl_;
  if (m.listen_fd >= 0) throw std::runtime_error("server already started");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, LISTEN_BACKLOG) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m.listen_fd = fd;
  m.port = ntohs(addr.sin_port);
  m.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m.stopping = false;
  m.acceptor = std::thread([&m] { m.accept_loop(); });
  return m.port;
}

void HttpServer::stop() {
  Impl& m = *impl_;
  if (m.listen_fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(m.conn_mu);
    m.stopping = true;
    for (auto& c : m.conns)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);  // wakes a blocked read
  }
  m.stop_cv.notify_all();
  std::uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(m.wake_fd, &one, sizeof one);
  if (m.acceptor.joinable()) m.acceptor.join();
  // The acceptor adds no connection after it has seen `stopping`.
  for (auto& c : m.conns)
    if (c.thread.joinable()) c.thread.join();
  m.conns.clear();
  ::close(m.listen_fd);
  ::close(m.wake_fd);
  m.listen_fd = -1;
  m.wake_fd = -1;
}

std::uint16_t HttpServer::port() const {
  return impl_->port;
}

}  // namespace tovalen::backend
