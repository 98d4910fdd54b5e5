// Deployment values from the environment: honoured in a development build, ignored in a
// packaged one.
#include "config/deployment.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovalen {
namespace {

constexpr int BUILT_IN_PORT = 48653;

TEST(Deployment, TheSiteFromTheEnvironmentOnlyWhenNotPackaged) {
  struct Case {
    const char* env;
    bool packaged;
    std::string site;
  };
  const std::vector<Case> cases = {
      {nullptr, false, TOVALEN_SITE},
      {"", false, TOVALEN_SITE},
      {"http://127.0.0.1:5000", false, "http://127.0.0.1:5000"},
      {nullptr, true, TOVALEN_SITE},
      {"", true, TOVALEN_SITE},
      {"https://elsewhere.example", true, TOVALEN_SITE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + (c.packaged ? " packaged" : ""));
    EXPECT_EQ(site_value(c.env, c.packaged), c.site);
  }
}

TEST(Deployment, TheRealtimeAddressFromTheEnvironmentOnlyWhenNotPackaged) {
  const std::string stored = "https://project.example";
  struct Case {
    const char* env;
    bool packaged;
    std::string url;
  };
  const std::vector<Case> cases = {
      {nullptr, false, stored},
      {"", false, stored},
      {"http://127.0.0.1:48800", false, "http://127.0.0.1:48800"},
      {"http://127.0.0.1:48800", true, stored},
      {nullptr, true, stored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + (c.packaged ? " packaged" : ""));
    EXPECT_EQ(supabase_url_value(c.env, stored, c.packaged), c.url);
  }
}

TEST(Deployment, TheRelaunchPortFromTheEnvironmentOnlyWhenNotPackaged) {
  struct Case {
    const char* env;
    bool packaged;
    int port;
  };
  const std::vector<Case> cases = {
      {nullptr, false, BUILT_IN_PORT}, {"", false, BUILT_IN_PORT},
      {"40001", false, 40001},         {"1", false, 1},
      {"65535", false, 65535},         {"65536", false, BUILT_IN_PORT},
      {"0", false, BUILT_IN_PORT},     {"-5", false, BUILT_IN_PORT},
      {"4000x", false, BUILT_IN_PORT}, {" 4000", false, 4000},
      {"40001", true, BUILT_IN_PORT},  {nullptr, true, BUILT_IN_PORT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + (c.packaged ? " packaged" : ""));
    EXPECT_EQ(ipc_port_value(c.env, c.packaged, BUILT_IN_PORT), c.port);
  }
}

}  // namespace
}  // namespace tovalen
