// The curl client against the real local server, beyond what the HTTP client contract
// (tests/contract/http_client_contract.h) holds every platform's client to: many requests at
// once, a server that stops mid-answer, a chunked answer over the body limit.
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "backend/http_server.h"
#include "tests/contract/http_client_contract.h"
#include "tests/support/client_test_routes.h"
#include "tests/support/free_port.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;
using backend::HttpServer;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::add_client_test_routes(server);
    port = server.start();
  }

  HttpRequest req(const std::string& url) { return contract::contract_request(url); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  HttpServer server;
  std::uint16_t port = 0;
  std::shared_ptr<HttpClient> client = make_http_client();
};

TEST_F(HttpClientTest, ServerStaysUsableAcrossManyParallelRequests) {
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (client->request(req(base() + "/echo")).status == 201) ++ok;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 200);
}

TEST_F(HttpClientTest, StopEndsAStalledAnswerAndTheClientSeesTheDrop) {
  std::string text;
  std::thread caller([&] {
    HttpRequest r = req(base() + "/stall");
    r.read_timeout = 30000ms;
    try {
      client->request(r);
    } catch (const HttpError& e) {
      text = e.what();
    }
  });
  std::this_thread::sleep_for(300ms);
  server.stop();
  caller.join();
  EXPECT_NE(text.find("Connection"), std::string::npos) << text;
}

}  // namespace
}  // namespace tovalen

namespace tovalen {
namespace {

// A peer that answers one request with `body`, chunked (no length announced) or with its length.
class OneAnswer {
 public:
  OneAnswer(std::string body, bool chunked) {
    std::uint16_t p = 0;
    fd_ = test::bound_loopback_socket(p);
    port = p;
    ::listen(fd_, 1);
    thread_ = std::thread([this, body = std::move(body), chunked] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      std::string out = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
      if (chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < body.size(); at += 100) {
          const std::string part = body.substr(at, 100);
          char size[16];
          std::snprintf(size, sizeof size, "%zx\r\n", part.size());
          out += size + part + "\r\n";
        }
        out += "0\r\n\r\n";
      } else {
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      }
      (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      ::close(c);
    });
  }
  ~OneAnswer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port = 0;

 private:
  int fd_ = -1;
  std::thread thread_;
};

TEST(HttpClientBodyLimit, ALongerBodyFailsTheRequest) {
  struct Case {
    std::size_t size;
    bool chunked;
    bool fails;
  } cases[] = {{1000, false, false}, {1001, false, true}, {1000, true, false}, {1001, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : " with its length"));
    OneAnswer peer(std::string(c.size, 'b'), c.chunked);
    HttpRequest r;
    r.method = "GET";
    r.url = "http://127.0.0.1:" + std::to_string(peer.port) + "/installer";
    r.max_body = 1000;
    if (c.fails) {
      try {
        make_http_client()->request(r);
        ADD_FAILURE() << "no failure";
      } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "response body larger than 1000 bytes");
      }
    } else {
      EXPECT_EQ(make_http_client()->request(r).body.size(), c.size);
    }
  }
}

}  // namespace
}  // namespace tovalen
