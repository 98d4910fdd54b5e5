// The Account on its own, over fakes: what signing in and out stores and saves, and what it asks
// of the history, in which order and while whose account is stored. The service's side of the
// bodies and answers is in the integration tests.
#include "account/account.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/account_rig.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

const Json STORED_ACCOUNT = {{"email", "rivke@example.org"}, {"name", "Rivke"}, {"token", "t-1"}};

class AccountUnit : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool saved() const { return fs::exists(dir_ / "settings.json"); }

  fs::path dir_ = test::fresh_dir("account-unit");
  test::AccountRig rig_{dir_};
};

// The options decide whether the history is deleted; a refused option changes nothing at all.
// The deletion happens while the account is still stored, so it is that account's history that
// goes, and the history follows the sign-out afterwards.
TEST_F(AccountUnit, LogoutForEachKindOfOptions) {
  const Json signed_out = Json::object();
  struct Case {
    const char* what;
    Json options;
    Json answer;
    std::vector<std::string> events;  // empty: the account is left as it was, unsaved
  } cases[] = {
      {"no options", Json(), {{"ok", true}}, {"history follows nobody"}},
      {"empty options", Json::object(), {{"ok", true}}, {"history follows nobody"}},
      {"keep the history", {{"delete_history", false}}, {{"ok", true}}, {"history follows nobody"}},
      {"delete the history",
       {{"delete_history", true}},
       {{"ok", true}},
       {"history follows rivke@example.org", "history deleted of rivke@example.org",
        "history follows nobody"}},
      {"options that are no object",
       Json::array({Json{{"delete_history", true}}}),
       {{"ok", false}, {"error", "logout takes an object of options"}},
       {}},
      {"a text for options",
       "yes",
       {{"ok", false}, {"error", "logout takes an object of options"}},
       {}},
      {"delete_history that is no truth value",
       {{"delete_history", "yes"}},
       {{"ok", false}, {"error", "delete_history takes true or false"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig_.cfg.set("account", STORED_ACCOUNT);
    rig_.events.clear();
    std::error_code ec;
    fs::remove(dir_ / "settings.json", ec);

    EXPECT_EQ(rig_.account.logout(c.options), c.answer);
    EXPECT_EQ(rig_.events, c.events);
    const bool out = !c.events.empty();
    EXPECT_EQ(rig_.cfg.account(), out ? signed_out : STORED_ACCOUNT);
    EXPECT_EQ(saved(), out);
    EXPECT_EQ(rig_.account._account_active(), !out);
  }
  EXPECT_TRUE(rig_.http->requests().empty()) << "signing out asks the service nothing";
}

// Only an answer saying ok signs in: then the account is stored and saved before the history
// follows it; any other answer reaches the page and leaves the stored account alone.
TEST_F(AccountUnit, SignInStoresTheAccountOnlyWhenTheServiceSaysOk) {
  const Json earlier = {{"email", "old@example.org"}, {"name", "Old"}, {"token", "old"}};
  struct Case {
    const char* what;
    std::function<Json(Account&)> op;
    int status;
    std::string body;
    Json stored;  // null: the earlier account stays, unsaved
  } cases[] = {
      {"login accepted",
       [](Account& a) { return a.account_login(" Rivke@Example.org ", "0042"); },
       200,
       R"({"ok":true,"name":"Rivke","token":"t-1"})",
       {{"email", " Rivke@Example.org "}, {"name", "Rivke"}, {"token", "t-1"}}},
      {"register accepted",
       [](Account& a) { return a.account_register("rivke@example.org", "R", "+1", "0042"); },
       200,
       R"({"ok":true,"name":"Rivke","token":"t-2"})",
       {{"email", "rivke@example.org"}, {"name", "Rivke"}, {"token", "t-2"}}},
      {"login refused", [](Account& a) { return a.account_login("rivke@example.org", "1111"); },
       401, R"({"ok":false,"error":"wrong PIN"})", nullptr},
      {"ok that is no truth value",
       [](Account& a) { return a.account_login("rivke@example.org", "0042"); }, 200,
       R"({"ok":"true","token":"t-3"})", nullptr},
      {"register refused",
       [](Account& a) { return a.account_register("rivke@example.org", "R", "+1", "0042"); }, 409,
       R"({"ok":false,"error":"exists"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig_.cfg.set("account", earlier);
    rig_.events.clear();
    std::error_code ec;
    fs::remove(dir_ / "settings.json", ec);
    rig_.http->set_handler([&c](const HttpRequest&) { return HttpResponse{c.status, "", c.body}; });

    EXPECT_EQ(c.op(rig_.account), Json::parse(c.body));
    const bool in = !c.stored.is_null();
    EXPECT_EQ(rig_.cfg.account(), in ? c.stored : earlier);
    EXPECT_EQ(saved(), in);
    EXPECT_EQ(rig_.events, in ? std::vector<std::string>{"history follows " +
                                                         c.stored["email"].get<std::string>()}
                              : std::vector<std::string>{});
  }
}

// The address and time limit are read at each call: the owner may change them after building.
TEST_F(AccountUnit, EachCallUsesTheSiteAndTimeLimitOfTheMoment) {
  rig_.http->answer_json(R"({"ok":true,"exists":false})");
  rig_.site = "http://127.0.0.1:9";
  rig_.timeouts.account = std::chrono::milliseconds(300);
  EXPECT_EQ(rig_.account.account_lookup("a@b.c"), (Json{{"ok", true}, {"exists", false}}));
  const auto sent = rig_.http->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "http://127.0.0.1:9/.netlify/functions/account");
  EXPECT_EQ(sent[0].read_timeout, std::chrono::milliseconds(300));
  EXPECT_EQ(sent[0].connect_timeout, std::chrono::milliseconds(300));
  EXPECT_TRUE(rig_.events.empty());
}

}  // namespace
}  // namespace tovalen
