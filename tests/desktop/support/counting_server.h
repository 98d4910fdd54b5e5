/*
 * Serves one fixed HTML page over loopback HTTP from a single background thread and tallies how
 * many connections sent data. The constructor binds and listens before it starts the thread, so a
 * client may connect as soon as the object exists. The thread polls the listener and the open
 * connections together, and shares only the stop flag and the tally, both atomic, with the caller.
 */
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovalen::apptest {

// An HTTP server on 127.0.0.1 that answers every request with a small page and counts the
// requests (a connection the engine opens ahead without asking anything is no request).
class CountingServer {
 public:
  CountingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one; getsockname then reads it back for
    // base().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingServer() {
    // The thread sees the flag within about one 50 ms poll timeout, and is joined before the
    // listener it polls is closed.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  void serve() {
    const std::string page = "<!doctype html><title>remote</title><p>remote page</p>";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                              std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    std::vector<pollfd> fds = {{fd_, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      // Runs from the back so that erasing an entry leaves the unvisited indexes valid: with three
      // entries it visits 2, then 1, and never the listener at 0.
      for (std::size_t i = fds.size(); i-- > 1;) {
        if (!fds[i].revents) continue;
        char buf[4096];
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        // Zero means the peer closed without sending, so nothing is counted.
        if (n > 0) {
          ++requests_;
          (void)::send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (fds[0].revents & POLLIN) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) fds.push_back({c, POLLIN, 0});
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace tovalen::apptest
