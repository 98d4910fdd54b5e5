// The backend's server in-process: its router, the WebSocket upgrade hook that services take the
// stream over with, and the limits that answer 503 with Retry-After.
#include "backend/http_server.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "tests/support/eventually.h"
#include "tests/support/raw_http.h"

namespace tovalen::backend {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using test::request_text;
using test::round_trip;

Handler says(std::string what) {
  return [what](const ServerRequest& r) {
    return ServerResponse{200, "text/plain", what + " " + r.method + " " + r.target};
  };
}

TEST(HttpServerRouter, ExactPathsWinOverPrefixesAndLongerPrefixesOverShorter) {
  HttpServer server;
  server.route("/any", says("any"));
  server.route("GET", "/files/special", says("special"));
  server.route_prefix("GET", "/files/", says("files"));
  server.route_prefix("GET", "/files/deep/", says("deep"));
  server.route_prefix("POST", "/files/up/", says("upload"));
  server.route("GET", "/quick", says("quick"), Run::Inline);
  const auto port = server.start();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // for a 200
  };
  const std::vector<Case> cases = {
      {"GET", "/any", 200, "any GET /any"},
      {"POST", "/any", 200, "any POST /any"},
      {"GET", "/files/a/b.exe", 200, "files GET /files/a/b.exe"},
      {"GET", "/files/special?v=2", 200, "special GET /files/special?v=2"},
      {"GET", "/files/deep/x", 200, "deep GET /files/deep/x"},
      {"POST", "/files/up/x", 200, "upload POST /files/up/x"},
      {"GET", "/quick", 200, "quick GET /quick"},
      {"POST", "/files/a", 405, ""},
      {"GET", "/file", 404, ""},
      {"GET", "/any/more", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r =
        round_trip(port, request_text(c.method, c.target, host, c.method == "POST" ? "{}" : ""));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 200)
      EXPECT_EQ(r->body, c.body);
    else
      EXPECT_TRUE(Json::parse(r->body, nullptr, false).contains("error")) << r->body;
  }
}

// Echoes each message on the stream the server handed over.
class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  explicit EchoSession(Upgrade u)
      : request_(std::move(u.request)), ws_(std::move(u.stream)), slot_(std::move(u.slot)) {}
  void start() {
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->ws_.text(self->ws_.got_text());
      self->ws_.async_write(self->buffer_.data(), [self](beast::error_code ec, std::size_t) {
        if (ec) return;
        self->buffer_.consume(self->buffer_.size());
        self->read();
      });
    });
  }

  http::request<http::string_body> request_;
  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<void> slot_;
  beast::flat_buffer buffer_;
};

TEST(HttpServerUpgrade, AWebSocketServiceTakesTheStreamOverOnItsPath) {
  HttpServer server;
  server.websocket("/realtime",
                   [](Upgrade u) { std::make_shared<EchoSession>(std::move(u))->start(); });
  const auto port = server.start();
  struct Case {
    const char* name;
    std::string path;
    std::string origin;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"its path", "/realtime", "", true},
      {"another path", "/elsewhere", "", false},
      {"from a web page", "/realtime", "https://evil.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    if (!c.origin.empty())
      ws.set_option(websocket::stream_base::decorator(
          [&](websocket::request_type& req) { req.set(http::field::origin, c.origin); }));
    websocket::response_type res;
    beast::error_code ec;
    ws.handshake(res, "127.0.0.1:" + std::to_string(port), c.path, ec);
    EXPECT_EQ(!ec, c.opens) << ec.message() << " " << res.result_int();
    if (ec) continue;
    for (const std::string msg : {"hello", "שלום"}) {
      ws.write(boost::asio::buffer(msg));
      beast::flat_buffer buf;
      ws.read(buf);
      EXPECT_EQ(beast::buffers_to_string(buf.data()), msg);
    }
    ws.close(websocket::close_code::normal);
  }
}

TEST(HttpServerLimits, AFullQueueAndAFullBodyBudgetAnswer503WithRetryAfter) {
  ServerOptions o;
  o.workers = 1;
  o.queue_limit = 1;
  o.body_budget = 1000;
  HttpServer server(o);
  std::atomic<int> entered{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.route("/slow", [&](const ServerRequest&) {
    ++entered;
    released.wait();
    return ServerResponse{200, "application/json", "{}"};
  });
  server.route("/fast", [](const ServerRequest&) {
    return ServerResponse{200, "application/json", "{}"};
  });
  const auto port = server.start();
  const std::string host = "127.0.0.1:" + std::to_string(port);

  // A body over what may be held at once is refused as soon as more of it has come.
  auto big = round_trip(port, request_text("POST", "/fast", host, std::string(2000, ' ')));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 503);
  EXPECT_EQ(big->headers["Retry-After"], "1");
  auto small = round_trip(port, request_text("POST", "/fast", host, std::string(500, ' ')));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);

  // One runs, one waits, the third is turned away at once.
  std::array<std::atomic<int>, 3> status{};
  std::vector<std::string> retry(3);
  auto call = [&](int i) {
    auto r = round_trip(port, request_text("GET", "/slow", host));
    status[i] = r ? r->status : -1;
    retry[i] = r ? r->headers["Retry-After"] : "";
  };
  std::vector<std::thread> threads;
  threads.emplace_back(call, 0);
  ASSERT_TRUE(test::eventually([&] { return entered == 1; }));
  threads.emplace_back(call, 1);
  threads.emplace_back(call, 2);
  ASSERT_TRUE(test::eventually([&] { return status[1] == 503 || status[2] == 503; }));
  release.set_value();
  for (auto& t : threads) t.join();
  EXPECT_EQ(status[0], 200);
  EXPECT_EQ(status[1] + status[2], 200 + 503);
  EXPECT_EQ(retry[status[1] == 503 ? 1 : 2], "1");
  EXPECT_EQ(entered, 2);
}

}  // namespace
}  // namespace tovalen::backend
