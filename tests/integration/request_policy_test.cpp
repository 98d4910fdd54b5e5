// Which requests the backend serves at all: the verdict on the header fields a browser page
// could not avoid sending, or a rebound host name would bring.
#include "backend/request_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace tovalen::backend {
namespace {

constexpr std::uint16_t PORT = 48700;
using Field = std::optional<std::string_view>;

TEST(RequestPolicy, OnlyOurOwnClientsRequestsAreServed) {
  struct Case {
    std::string_view method;
    Field origin, host, content_type;
    int status;
  };
  const std::vector<Case> cases = {
      {"POST", {}, "127.0.0.1:48700", "application/json", 0},
      {"POST", {}, "127.0.0.1", "application/json", 0},
      {"POST", {}, "127.0.0.1:48700", "Application/JSON; charset=utf-8", 0},
      {"GET", {}, "127.0.0.1:48700", {}, 0},
      {"HEAD", {}, "127.0.0.1:48700", "text/html", 0},
      {"POST", "https://evil.example", "127.0.0.1:48700", "application/json", 403},
      {"GET", "null", "127.0.0.1:48700", {}, 403},
      {"POST", {}, "evil.example:48700", "application/json", 403},
      {"POST", {}, "127.0.0.1:48701", "application/json", 403},
      {"POST", {}, "127.0.0.1.evil.example", "application/json", 403},
      {"POST", {}, "127.0.0.1:48700.evil", "application/json", 403},
      {"POST", {}, "localhost:48700", "application/json", 403},
      {"GET", {}, {}, {}, 403},
      {"POST", {}, "127.0.0.1:48700", "text/plain", 415},
      {"POST", {}, "127.0.0.1:48700", "application/jsonp", 415},
      {"POST", {}, "127.0.0.1:48700", "multipart/form-data; boundary=x", 415},
      {"PUT", {}, "127.0.0.1:48700", {}, 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " origin " + std::string(c.origin.value_or("-")) +
                 " host " + std::string(c.host.value_or("-")) + " type " +
                 std::string(c.content_type.value_or("-")));
    const PolicyVerdict v =
        check_request_policy(RequestHeads{c.method, c.origin, c.host, c.content_type}, PORT);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.error.empty(), c.status == 0);
  }
}

}  // namespace
}  // namespace tovalen::backend
