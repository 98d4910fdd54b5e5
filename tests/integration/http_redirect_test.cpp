// The curl client's address and redirect rules against the local backend's redirects, over real
// HTTP on 127.0.0.1: refused addresses fail before any byte is sent, redirects are followed up
// to the limit and only within the allowed schemes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "backend/http_server.h"
#include "backend/redirects.h"
#include "platform/http_client.h"
#include "platform/url_policy.h"

namespace tovalen {
namespace {

using backend::ServerRequest;
using backend::ServerResponse;

class HttpRedirects : public ::testing::Test {
 protected:
  void SetUp() override {
    backend::attach_redirects(server);
    server.route("GET", "/arrived", [this](const ServerRequest& r) {
      ++arrivals;
      return ServerResponse{200, "text/plain", "arrived " + r.target};
    });
    port = server.start(0);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  // The body, or "error: " and the failure's text.
  std::string get(const std::string& url, const std::string& method = "GET") {
    HttpRequest req;
    req.method = method;
    req.url = url;
    try {
      const HttpResponse res = make_http_client()->request(req);
      return std::to_string(res.status) + " " + res.body;
    } catch (const HttpError& e) {
      return std::string("error: ") + e.what();
    }
  }

  backend::HttpServer server;
  std::atomic<int> arrivals{0};
  std::uint16_t port = 0;
};

TEST_F(HttpRedirects, RefusedAddressesAndRedirectsToThem) {
  const std::string nowhere = "127.0.0.1:" + std::to_string(port);
  const struct {
    std::string url;
    std::string outcome;  // a trailing "*" matches by the beginning
  } cases[] = {
      {base() + "/arrived", "200 arrived /arrived"},
      {base() + "/redirect/hops/1/arrived", "200 arrived /arrived"},
      {base() + "/redirect/hops/4/arrived?q=1", "200 arrived /arrived?q=1"},  // 5 redirects
      {base() + "/redirect/hops/5/arrived", "error: more than 5 redirects"},
      {base() + "/redirect/hops/40/arrived", "error: more than 5 redirects"},
      {base() + "/redirect/to/301?/arrived", "200 arrived /arrived"},
      {base() + "/redirect/to/303?" + base() + "/arrived", "200 arrived /arrived"},
      {base() + "/redirect/to/307?arrived", "404 not found"},  // relative to /redirect/to/
      {base() + "/redirect/to/308?http://localhost:" + std::to_string(port) + "/arrived",
       "403 *"},  // followed: the server serves the address 127.0.0.1 only
      {base() + "/redirect/to/302?gopher://" + nowhere + "/_raw", "error: a redirect to gopher: *"},
      {base() + "/redirect/to/302?file:///etc/passwd",
       "error: a redirect to an address without a host"},
      {base() + "/redirect/to/302?file://localhost/etc/passwd", "error: a redirect to *"},
      {base() + "/redirect/to/302?dict://" + nowhere + "/stats", "error: a redirect to dict: *"},
      {base() + "/redirect/to/302?http://192.0.2.1/arrived",
       "error: a redirect to http to another computer: *"},
      {"gopher://" + nowhere + "/_raw", "error: gopher: only https addresses are fetched, *"},
      {"file:///etc/passwd", "error: an address without a host"},
      {"dict://" + nowhere + "/stats", "error: dict: *"},
      {"http://192.0.2.1/arrived", "error: http to another computer: *"},
      // A redirect that names no address is the answer itself.
      {base() + "/redirect/to/302?", "302 moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string got = get(c.url);
    if (c.outcome.back() == '*')
      EXPECT_EQ(got.substr(0, c.outcome.size() - 1), c.outcome.substr(0, c.outcome.size() - 1))
          << got;
    else
      EXPECT_EQ(got, c.outcome);
  }
  // The refused schemes never reached the server, whose only visitors were the followed ones.
  EXPECT_EQ(arrivals.load(), 5);
}

TEST_F(HttpRedirects, ARequestWithABodyIsNotRedirected) {
  backend::HttpServer post_server;
  post_server.route("POST", "/moved", [](const ServerRequest&) {
    ServerResponse r{307, "text/plain", "moved"};
    r.headers.emplace_back("Location", "/elsewhere");
    return r;
  });
  const auto p = post_server.start(0);
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(p) + "/moved";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = "{}";
  const HttpResponse res = make_http_client()->request(req);
  EXPECT_EQ(res.status, 307);
  EXPECT_EQ(res.body, "moved");
}

}  // namespace
}  // namespace tovalen
