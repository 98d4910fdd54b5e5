// The silent re-authentication at start: what it sends, logs, keeps, saves and what it tells the
// history and the page for each kind of stored account and answer. The Account is built from
// fakes: an HTTP client, the system facts, settings in a private folder and recorded hooks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "account/account.h"
#include "base/log.h"
#include "config/identity.h"
#include "tests/support/account_rig.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

const std::string TOKEN = "9f1c7e0d5b2a4c6e8f0a1b3c5d7e9f1a";
const Json SIGNED_IN = {{"email", "rivke@example.org"}, {"name", "Rivke"}, {"token", TOKEN}};

// The messages of the log file, without their time stamps.
std::vector<std::string> log_messages(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto gap = line.find("  ");
    out.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
  }
  return out;
}

// The service answers every request with `status` and `body`.
std::function<void(FakeHttp&)> answer(int status, std::string body) {
  return [status, body](FakeHttp& h) {
    h.set_handler([status, body](const HttpRequest&) { return HttpResponse{status, "", body}; });
  };
}

TEST(Reauth, EachStoredAccountAndAnswer) {
  const Json nothing;  // no request expected
  struct Case {
    const char* what;
    Json stored;
    std::function<void(FakeHttp&)> service;
    std::vector<std::string> log;
    Json after;  // the account afterwards
    bool saved_and_pushed;
  } cases[] = {
      {"empty record",
       Json::object(),
       nullptr,
       {"no saved token -> sign-in screen"},
       Json::object(),
       false},
      {"token without an e-mail address",
       {{"name", "Rivke"}, {"token", TOKEN}},
       nullptr,
       {"no saved token -> sign-in screen"},
       {{"name", "Rivke"}, {"token", TOKEN}},
       false},
      {"empty e-mail address",
       {{"email", ""}, {"token", TOKEN}},
       nullptr,
       {"no saved token -> sign-in screen"},
       {{"email", ""}, {"token", TOKEN}},
       false},
      {"e-mail address without a token",
       {{"email", "rivke@example.org"}, {"token", ""}},
       nullptr,
       {"no saved token -> sign-in screen"},
       {{"email", "rivke@example.org"}, {"token", ""}},
       false},
      {"service unreachable",
       SIGNED_IN,
       [](FakeHttp& h) { h.fail_with("Connection refused"); },
       {"silent re-auth (background): POST account 'session'\u2026",
        "re-auth error (ignored, keep cached login): Connection refused"},
       SIGNED_IN,
       false},
      {"error status without JSON",
       SIGNED_IN,
       [](FakeHttp& h) {
         h.set_handler([](const HttpRequest&) {
           return HttpResponse{502, "Bad Gateway", "<html>Bad gateway</html>"};
         });
       },
       {"silent re-auth (background): POST account 'session'\u2026",
        "re-auth error (ignored, keep cached login): server 502"},
       SIGNED_IN,
       false},
      {"refused",
       SIGNED_IN,
       [](FakeHttp& h) {
         h.set_handler([](const HttpRequest&) {
           return HttpResponse{401, "Unauthorized", R"({"ok":false,"error":"session not valid"})"};
         });
       },
       {"silent re-auth (background): POST account 'session'\u2026", "re-auth done: ok=false"},
       Json::object(),
       true},
      {"a crashed function: 502 with a JSON body without ok",
       SIGNED_IN,
       answer(502, R"({"errorType":"Runtime.ExitError","errorMessage":"exited with status 1"})"),
       {"silent re-auth (background): POST account 'session'\u2026",
        "re-auth error (ignored, keep cached login): server 502"},
       SIGNED_IN,
       false},
      {"a 5xx is no answer, even one saying ok false",
       SIGNED_IN,
       answer(503, R"({"ok":false})"),
       {"silent re-auth (background): POST account 'session'\u2026",
        "re-auth error (ignored, keep cached login): server 503"},
       SIGNED_IN,
       false},
      {"401 saying ok false",
       SIGNED_IN,
       answer(401, R"({"ok":false})"),
       {"silent re-auth (background): POST account 'session'\u2026", "re-auth done: ok=false"},
       Json::object(),
       true},
      {"200 saying ok false",
       SIGNED_IN,
       answer(200, R"({"ok":false})"),
       {"silent re-auth (background): POST account 'session'\u2026", "re-auth done: ok=false"},
       Json::object(),
       true},
      {"200 whose ok is no truth value",
       SIGNED_IN,
       answer(200, R"({"ok":"yes"})"),
       {"silent re-auth (background): POST account 'session'\u2026",
        "re-auth error (ignored, keep cached login): server 200: the answer has no truth value ok"},
       SIGNED_IN,
       false},
      {"404 without ok",
       SIGNED_IN,
       answer(404, R"({"error":"no such function"})"),
       {"silent re-auth (background): POST account 'session'\u2026",
        "re-auth error (ignored, keep cached login): server 404: the answer has no truth value ok"},
       SIGNED_IN,
       false},
      {"accepted with a new name",
       SIGNED_IN,
       [](FakeHttp& h) { h.answer_json(R"({"ok":true,"name":"Rivke Gold","token":"other"})"); },
       {"silent re-auth (background): POST account 'session'\u2026", "re-auth done: ok=true"},
       {{"email", "rivke@example.org"}, {"name", "Rivke Gold"}, {"token", TOKEN}},
       true},
      {"accepted without a name",
       SIGNED_IN,
       [](FakeHttp& h) { h.answer_json(R"({"ok":true})"); },
       {"silent re-auth (background): POST account 'session'\u2026", "re-auth done: ok=true"},
       SIGNED_IN,
       true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = test::fresh_dir("reauth");
    {
      test::AccountRig rig(dir);
      if (c.service) c.service(*rig.http);
      rig.cfg.set("account", c.stored);
      log_open_file((dir / "startup.log").string());

      rig.account._reauth();

      log_open_file("");
      EXPECT_EQ(log_messages(dir / "startup.log"), c.log);
      EXPECT_EQ(rig.cfg.account(), c.after);
      EXPECT_EQ(fs::exists(dir / "settings.json"), c.saved_and_pushed);
      // A refusal signs out, and the history goes with the account before the page looks again.
      std::vector<std::string> told;
      if (c.saved_and_pushed && c.after == Json::object()) told.push_back("history follows nobody");
      if (c.saved_and_pushed) told.push_back("page refreshed");
      EXPECT_EQ(rig.events, told);
      auto sent = rig.http->requests();
      if (!c.service) {
        EXPECT_TRUE(sent.empty());
      } else {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].url, "https://accounts.test/.netlify/functions/account");
        EXPECT_EQ(sent[0].body, R"({"action":"session","email":"rivke@example.org","deviceId":")" +
                                    get_install_id(*rig.sys) + R"(","token":")" + TOKEN + R"("})");
        EXPECT_EQ(sent[0].read_timeout, std::chrono::seconds(15));
        EXPECT_EQ(sent[0].connect_timeout, std::chrono::seconds(15));
      }
      for (const auto& m : log_messages(dir / "startup.log"))
        EXPECT_EQ(m.find(TOKEN), std::string::npos) << "token in the log: " << m;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

// The page signed out while the answer was on its way: a refusal must not touch the new state.
TEST(Reauth, ARefusalForAnOlderTokenLeavesANewerSignInAlone) {
  const fs::path dir = test::fresh_dir("reauth");
  {
    test::AccountRig rig(dir);
    const Json newer = {{"email", "other@example.org"}, {"name", "O"}, {"token", "newer"}};
    rig.http->set_handler([&](const HttpRequest&) {
      rig.cfg.set("account", newer);
      return HttpResponse{401, "Unauthorized", R"({"ok":false,"error":"no"})"};
    });
    rig.cfg.set("account", SIGNED_IN);
    rig.account._reauth();
    EXPECT_EQ(rig.cfg.account(), newer);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tovalen
