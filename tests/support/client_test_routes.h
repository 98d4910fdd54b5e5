#pragma once
// The routes the HTTP client contract asks of a server, on the local backend's HttpServer: the
// Linux tests serve them in process and win32_test_peer serves them to the tests under Wine.
//   /echo           201, "METHOD TARGET CONTENT-TYPE EXPECTS BODY" (content type "-" when none,
//                   EXPECTS the number of Expect fields the client sent)
//   /stall          "late", after STALL (past the tests' read time-outs)
//   /reset          the connection dropped without an answer
//   /fail           500 with a JSON error
//   /bytes/N        N bytes of 'b'
//   /redirect/...   backend/redirects.h
#include <chrono>
#include <string>

#include "backend/http_server.h"
#include "backend/redirects.h"

namespace tovalen::test {

inline constexpr auto CLIENT_TEST_STALL = std::chrono::seconds(3);
inline constexpr const char* BYTES_PREFIX = "/bytes/";

inline void add_client_test_routes(backend::HttpServer& server) {
  using backend::ServerRequest;
  using backend::ServerResponse;
  backend::attach_redirects(server);
  server.route("/echo", [](const ServerRequest& r) {
    auto type = r.headers.find("content-type");
    return ServerResponse{201, "text/plain",
                          r.method + " " + r.target + " " +
                              (type == r.headers.end() ? "-" : type->second) + " " +
                              std::to_string(r.headers.count("expect")) + " " + r.body};
  });
  server.route("/stall", [](const ServerRequest&) {
    ServerResponse r;
    r.body = "late";
    r.delay = CLIENT_TEST_STALL;
    return r;
  });
  server.route("/reset", [](const ServerRequest&) {
    ServerResponse r;
    r.reset = true;
    return r;
  });
  server.route("/fail", [](const ServerRequest&) {
    return ServerResponse{500, "application/json", R"({"error":"boom"})"};
  });
  server.route_prefix("GET", BYTES_PREFIX, [](const ServerRequest& r) {
    const std::string n = r.target.substr(std::string(BYTES_PREFIX).size());
    return ServerResponse{200, "application/octet-stream", std::string(std::stoul(n), 'b')};
  });
}

}  // namespace tovalen::test
