// Which addresses the HTTP clients fetch and which redirects they follow.
#include "platform/url_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovalen {
namespace {

TEST(UrlPolicy, HttpsAnywhereHttpOnlyToThisComputer) {
  const struct {
    const char* url;
    const char* refusal;  // "" when fetched
  } cases[] = {
      {"https://updates.example.com/dl/exe-version.json", ""},
      {"HTTPS://updates.example.com", ""},
      {"http://127.0.0.1:8080/x", ""},
      {"http://127.45.3.9/x", ""},
      {"http://localhost:9/x", ""},
      {"http://LocalHost/x", ""},
      {"http://[::1]:9/x", ""},
      {"http://user@127.0.0.1:9/x", ""},
      {"http://example.com/x",
       "http to another computer: only https addresses are fetched, "
       "and http ones on this computer"},
      {"http://10.0.0.1/x", "http to another computer: *"},
      {"http://128.0.0.1/x", "http to another computer: *"},
      {"http://127.0.0.1.example.com/x", "http to another computer: *"},
      {"http://127.0.0.256/x", "http to another computer: *"},
      {"http://127.1/x", "http to another computer: *"},
      {"http://127.0.0.1@example.com/x", "http to another computer: *"},
      {"http://[::2]/x", "http to another computer: *"},
      {"gopher://127.0.0.1:9/_raw", "gopher: only https addresses are fetched, *"},
      {"file:///etc/passwd", "an address without a host"},
      {"file://localhost/etc/passwd", "file: *"},
      {"ftp://127.0.0.1/x", "ftp: *"},
      {"dict://127.0.0.1:11211/stats", "dict: *"},
      {"ws://127.0.0.1/x", "ws: *"},
      {"127.0.0.1/x", "not an address: *"},
      {"", "not an address: *"},
      {"https:///path", "an address without a host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string got = url_refusal(c.url);
    const std::string want = c.refusal;
    if (!want.empty() && want.back() == '*')
      EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << got;
    else
      EXPECT_EQ(got, want);
  }
}

TEST(UrlPolicy, RedirectsOfSafeMethodsOnly) {
  for (long status : {301L, 302L, 303L, 307L, 308L}) {
    EXPECT_TRUE(follows_redirect("GET", status)) << status;
    EXPECT_TRUE(follows_redirect("HEAD", status)) << status;
    EXPECT_FALSE(follows_redirect("POST", status)) << status;
  }
  for (long status : {200L, 300L, 304L, 305L, 404L}) EXPECT_FALSE(follows_redirect("GET", status));
}

TEST(UrlPolicy, LocationsResolveAgainstTheAddressTheyCameFrom) {
  const std::string from = "https://h.example:8443/dl/a/exe-version.json?x=1";
  const struct {
    const char* location;
    std::optional<std::string> target;
  } cases[] = {
      {"https://cdn.example/s.exe", "https://cdn.example/s.exe"},
      {"//cdn.example/s.exe", "https://cdn.example/s.exe"},
      {"/other/s.exe", "https://h.example:8443/other/s.exe"},
      {"s.exe", "https://h.example:8443/dl/a/s.exe"},
      {"../s.exe", "https://h.example:8443/dl/a/../s.exe"},
      {"?y=2", "https://h.example:8443/dl/a/exe-version.json?y=2"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirect_target(from, c.location), c.target) << c.location;
  }
  EXPECT_EQ(redirect_target("http://127.0.0.1:9", "x"), "http://127.0.0.1:9/x");
}

TEST(UrlPolicy, ARedirectKeepsTheRulesAndNeverLeavesHttps) {
  const std::string secure = "https://h.example/x";
  const std::string local = "http://127.0.0.1:9/x";
  EXPECT_EQ(redirect_refusal(secure, "https://cdn.example/y"), "");
  EXPECT_EQ(redirect_refusal(local, "http://127.0.0.1:10/y"), "");
  EXPECT_EQ(redirect_refusal(local, "https://cdn.example/y"), "");
  EXPECT_EQ(redirect_refusal(secure, "http://127.0.0.1:9/y"), "a redirect from https to http");
  EXPECT_EQ(redirect_refusal(secure, "http://example.com/y").rfind("a redirect to http to", 0), 0u);
  EXPECT_EQ(redirect_refusal(local, "gopher://127.0.0.1:9/_").rfind("a redirect to gopher:", 0),
            0u);
  EXPECT_EQ(redirect_refusal(local, "file:///etc/passwd"),
            "a redirect to an address without a host");
}

}  // namespace
}  // namespace tovalen
