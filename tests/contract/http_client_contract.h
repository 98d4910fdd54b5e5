#pragma once
// What every HttpClient must do, as one test body run against each implementation: curl in the
// integration tests and WinHTTP under Wine, both against the local backend's client test routes
// (tests/support/client_test_routes.h) on 127.0.0.1. A backend type gives
// `std::shared_ptr<HttpClient> client()`, `std::string peer()` (the routes' http:// base),
// `std::uint16_t unused_port()` (nothing listens there), `std::uint16_t untrusted_tls_port()`
// (TLS with a certificate no trust store vouches for) and `static constexpr bool WINE`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "speech/transient.h"

namespace tovalen::contract {

inline HttpRequest contract_request(const std::string& url, std::string method = "POST") {
  using namespace std::chrono_literals;
  HttpRequest r;
  r.method = std::move(method);
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = R"({"a":1})";
  r.connect_timeout = 2000ms;
  r.read_timeout = 400ms;  // far below the stall route's wait
  return r;
}

// "STATUS BODY", or "error: " and the failure's text.
inline std::string outcome_of(HttpClient& client, const HttpRequest& r) {
  try {
    const HttpResponse res = client.request(r);
    return std::to_string(res.status) + " " + res.body;
  } catch (const HttpError& e) {
    return std::string("error: ") + e.what();
  }
}

template <class Backend>
class HttpClientContract : public ::testing::Test {
 protected:
  Backend backend;
};
TYPED_TEST_SUITE_P(HttpClientContract);

TYPED_TEST_P(HttpClientContract, AnswersCarryStatusReasonAndBody) {
  const struct {
    std::string method, path;
    long status;
    std::string reason, body;
  } cases[] = {
      {"POST", "/echo?x=1&y=%C3%A9", 201, "Created",
       R"(POST /echo?x=1&y=%C3%A9 application/json 0 {"a":1})"},
      {"GET", "/echo", 201, "Created", "GET /echo application/json 0 "},
      {"PUT", "/echo", 201, "Created", R"(PUT /echo application/json 0 {"a":1})"},
      {"POST", "/fail", 500, "Internal Server Error", R"({"error":"boom"})"},
      {"POST", "/nowhere", 404, "Not Found", R"({"error":"not found"})"},
  };
  auto client = this->backend.client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const HttpResponse res =
        client->request(contract_request(this->backend.peer() + c.path, c.method));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.reason, c.reason);
    EXPECT_EQ(res.body, c.body);
  }
}

// The address rules of every platform's client, and redirects followed by them.
TYPED_TEST_P(HttpClientContract, RedirectsAreFollowedWithinHttpsAndThisComputer) {
  const std::string peer = this->backend.peer();
  const std::string at = peer.substr(std::string("http://").size());
  const struct {
    std::string url;
    std::string outcome;  // the beginning of the status and body, or of "error: " and the failure
  } cases[] = {
      {peer + "/redirect/hops/4/echo", "201 GET /echo"},
      {peer + "/redirect/to/301?/echo", "201 GET /echo"},
      {peer + "/redirect/to/307?echo", "404 not found"},  // relative to /redirect/to/
      {peer + "/redirect/to/308?" + peer + "/echo", "201 GET /echo"},
      {peer + "/redirect/hops/5/echo", "error: more than 5 redirects"},
      {peer + "/redirect/to/302?gopher://" + at + "/_raw", "error: a redirect to gopher: "},
      {peer + "/redirect/to/302?file:///c:/windows/win.ini", "error: a redirect to an address"},
      {peer + "/redirect/to/302?http://192.0.2.1/echo", "error: a redirect to http to another"},
      {"gopher://" + at + "/_raw", "error: gopher: only https addresses are fetched"},
      {"http://192.0.2.1/echo", "error: http to another computer: "},
      {peer + "/redirect/to/302?", "302 moved"},
  };
  auto client = this->backend.client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string got = outcome_of(*client, contract_request(c.url, "GET"));
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << got;
  }
}

TYPED_TEST_P(HttpClientContract, LargeBodiesTravelWhole) {
  HttpRequest r = contract_request(this->backend.peer() + "/echo");
  r.body.clear();
  for (int i = 0; r.body.size() < 3'000'000; ++i) r.body += std::to_string(i) + ",";
  const HttpResponse res = this->backend.client()->request(r);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "POST /echo application/json 0 " + r.body);
}

TYPED_TEST_P(HttpClientContract, TransportFailuresNameTheirCauseForTheRetryRule) {
  const std::string peer = this->backend.peer();
  const struct {
    std::string name, url;
    std::vector<std::string> any_of;  // the text contains one of these
    bool any_case;
  } cases[] = {
      {"refused",
       "http://127.0.0.1:" + std::to_string(this->backend.unused_port()) + "/echo",
       {"Connection"},
       false},
      {"reset", peer + "/reset", {"Connection", "reset"}, false},
      {"stall past the read time-out", peer + "/stall", {"timed out"}, false},
      {"TLS to a plain HTTP port", "https" + peer.substr(4) + "/echo", {"ssl"}, true},
      {"a certificate no trust store vouches for",
       "https://127.0.0.1:" + std::to_string(this->backend.untrusted_tls_port()) + "/echo",
       // Wine's TLS layer refuses the certificate inside the handshake ("the secure channel
       // failed"), where Windows and OpenSSL name the certificate.
       {TypeParam::WINE ? "ssl" : "certificate"},
       true},
  };
  auto client = this->backend.client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    try {
      client->request(contract_request(c.url));
      ADD_FAILURE() << "no failure";
    } catch (const HttpError& e) {
      text = e.what();
    }
    std::string hay = text;
    if (c.any_case)
      for (auto& ch : hay) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(std::any_of(c.any_of.begin(), c.any_of.end(), [&](const std::string& w) {
      return hay.find(w) != std::string::npos;
    })) << text;
    EXPECT_TRUE(is_transient(text)) << text;
  }
  // Not a transport failure of the kind that is tried again.
  const std::string refused = outcome_of(*client, contract_request("ftp://127.0.0.1/x"));
  ASSERT_EQ(refused.rfind("error: ", 0), 0u) << refused;
  EXPECT_FALSE(is_transient(refused.substr(7))) << refused;
}

TYPED_TEST_P(HttpClientContract, ReadLimitBoundsEachWaitNotTheAnswer) {
  using namespace std::chrono_literals;
  HttpRequest r = contract_request(this->backend.peer() + "/stall");
  r.read_timeout = 20000ms;  // longer than the stall
  const HttpResponse res = this->backend.client()->request(r);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "late");
}

TYPED_TEST_P(HttpClientContract, ABodyLongerThanTheLimitFailsTheRequest) {
  const struct {
    std::size_t size, limit;
    std::string outcome;
  } cases[] = {
      {1000, 1000, "200 " + std::string(1000, 'b')},
      {1001, 1000, "error: response body larger than 1000 bytes"},
      {70000, 65536, "error: response body larger than 65536 bytes"},
      {70000, 0, "200 " + std::string(70000, 'b')},
  };
  auto client = this->backend.client();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    HttpRequest r =
        contract_request(this->backend.peer() + "/bytes/" + std::to_string(c.size), "GET");
    r.max_body = c.limit;
    EXPECT_EQ(outcome_of(*client, r), c.outcome);
  }
}

REGISTER_TYPED_TEST_SUITE_P(HttpClientContract, AnswersCarryStatusReasonAndBody,
                            RedirectsAreFollowedWithinHttpsAndThisComputer, LargeBodiesTravelWhole,
                            TransportFailuresNameTheirCauseForTheRetryRule,
                            ReadLimitBoundsEachWaitNotTheAnswer,
                            ABodyLongerThanTheLimitFailsTheRequest);

}  // namespace tovalen::contract
