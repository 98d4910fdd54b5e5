#pragma once
// Small WebSocket peers of the tests' own on 127.0.0.1 (Beast), for what the realtime service
// never does: say nothing after accepting, or go quiet after the opening handshake.
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tovalen::test {

// Accepts one TCP connection on 127.0.0.1 and hands it to `serve` on a thread of its own.
class OneShotServer {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  explicit OneShotServer(std::function<void(Socket&)> serve)
      : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, serve = std::move(serve)] {
      Socket s(ioc_);
      boost::beast::error_code ec;
      acceptor_.accept(s, ec);
      if (!ec) serve(s);
      // Hold the connection until the test is done with it.
      while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  }
  ~OneShotServer() {
    done_ = true;
    boost::beast::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/socket"; }
  std::uint16_t port = 0;

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Accepts TCP, then says nothing: no opening handshake.
inline std::unique_ptr<OneShotServer> mute_peer() {
  return std::make_unique<OneShotServer>([](OneShotServer::Socket&) {});
}

// Completes the opening handshake and then never reads again: no pong, no close.
inline std::unique_ptr<OneShotServer> silent_peer() {
  return std::make_unique<OneShotServer>([](OneShotServer::Socket& s) {
    boost::beast::websocket::stream<OneShotServer::Socket&> ws(s);
    boost::beast::error_code ec;
    ws.accept(ec);
  });
}

}  // namespace tovalen::test
