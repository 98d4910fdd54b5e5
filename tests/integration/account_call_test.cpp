// The account client over the real curl client: an Account against a scripted local server for
// every way an answer can come back or fail to, and the whole Api against the real local account
// service.
#include "account/account_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "account/account.h"
#include "app/api.h"
#include "backend/account_service.h"
#include "backend/http_server.h"
#include "config/identity.h"
#include "config/settings.h"
#include "platform/http_client.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/fakes/fake_system_info.h"
#include "tests/fakes/fake_webview.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using backend::HttpServer;
using backend::ServerRequest;
using backend::ServerResponse;

// An Api over the real HTTP client; everything else it needs is faked.
struct ClientApi {
  explicit ClientApi(const std::string& machine = "0123456789abcdef0123456789abcdef")
      : dir(test::fresh_dir("account-client")) {
    sys->set_machine_id(machine);
    Platform p;
    p.secret_box = [b = box] { return b; };
    p.system_info = [s = sys] { return s; };
    p.http_client = [] { return make_http_client(); };
    api = std::make_unique<Api>(std::move(p), AppPaths{dir, dir});
    api->window = window;
  }
  ~ClientApi() {
    api.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  bool saved() const { return fs::exists(dir / "settings.json"); }

  fs::path dir;
  std::shared_ptr<FakeSecretBox> box = std::make_shared<FakeSecretBox>();
  std::shared_ptr<FakeSystemInfo> sys = std::make_shared<FakeSystemInfo>();
  std::shared_ptr<FakeWebView> window = std::make_shared<FakeWebView>();
  std::unique_ptr<Api> api;
};

// An Account over the real HTTP client; its settings in a private folder, its hooks idle.
struct ClientAccount {
  ClientAccount() { sys->set_machine_id("0123456789abcdef0123456789abcdef"); }
  ~ClientAccount() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  bool saved() const { return fs::exists(dir / "settings.json"); }

  fs::path dir = test::fresh_dir("account-client");
  std::shared_ptr<FakeSystemInfo> sys = std::make_shared<FakeSystemInfo>();
  std::shared_ptr<HttpClient> http = make_http_client();
  Settings cfg{Json::object(), dir / "settings.json", std::make_shared<FakeSecretBox>()};
  std::string site;
  CallTimeouts timeouts;
  Account account{[h = http]() -> HttpClient& { return *h; },
                  cfg,
                  [s = sys]() -> SystemInfo& { return *s; },
                  site,
                  timeouts,
                  AccountHooks{[] {}, [] {}, [] {}}};
};

class ScriptedAccountServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route(ACCOUNT_PATH, [this](const ServerRequest& r) {
      std::lock_guard<std::mutex> lock(mu_);
      received_.push_back(r);
      return reply_;
    });
    port_ = server_.start(0);
    client_.site = "http://127.0.0.1:" + std::to_string(port_);
    client_.timeouts.account = std::chrono::milliseconds(300);
  }
  void reply(ServerResponse r) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_ = std::move(r);
  }
  std::vector<ServerRequest> received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

  HttpServer server_;
  std::uint16_t port_ = 0;
  ClientAccount client_;
  std::mutex mu_;
  ServerResponse reply_;
  std::vector<ServerRequest> received_;
};

TEST_F(ScriptedAccountServer, EveryKindOfAnswerAndFailure) {
  const Json earlier = {{"email", "old@example.org"}, {"name", "Old"}, {"token", "old-token"}};
  struct Case {
    const char* what;
    ServerResponse response;
    bool refused;  // the site is a port nobody listens on
    Json record;   // the expected record; null: ok false with an error containing `error_has`
    const char* error_has;
    bool answered;
    Json stored;  // the account after a login with this answer; null: the earlier one stays
  } cases[] = {
      {"2xx JSON",
       {200, "application/json", R"({"ok":true,"name":"Rivke","token":"t-1","plan":"x"})"},
       false,
       {{"ok", true}, {"name", "Rivke"}, {"token", "t-1"}, {"plan", "x"}},
       "",
       true,
       {{"email", " Rivke@Example.org "}, {"name", "Rivke"}, {"token", "t-1"}}},
      {"2xx JSON without a token",
       {200, "application/json", R"({"ok":true})"},
       false,
       {{"ok", true}},
       "",
       true,
       {{"email", " Rivke@Example.org "}, {"name", ""}, {"token", ""}}},
      {"4xx JSON reaches the page whole",
       {401, "application/json", R"({"ok":false,"error":"wrong PIN","attemptsLeft":2})"},
       false,
       {{"ok", false}, {"error", "wrong PIN"}, {"attemptsLeft", 2}},
       "",
       true,
       nullptr},
      {"5xx JSON",
       {500, "application/json", R"({"ok":false,"error":"db down"})"},
       false,
       {{"ok", false}, {"error", "db down"}},
       "",
       true,
       nullptr},
      {"502 with an HTML page",
       {502, "text/html", "<html><body>Bad gateway</body></html>"},
       false,
       {{"ok", false}, {"error", "server 502"}},
       "",
       false,
       nullptr},
      {"stall past the time-out",
       {200, "application/json", R"({"ok":true,"token":"late"})", 3s},
       false,
       nullptr,
       "timed out",
       false,
       nullptr},
      {"refused connection", {}, true, nullptr, "Connection", false, nullptr},
      {"2xx body that is not JSON",
       {200, "text/html", "<html>maintenance</html>"},
       false,
       nullptr,
       "",
       false,
       nullptr},
      {"2xx JSON object with a member nested 100,000 deep",
       {200, "application/json",
        R"({"ok":true,"token":"deep","x":)" + std::string(100000, '[') + std::string(100000, ']') +
            "}"},
       false,
       nullptr,
       "nested deeper",
       false,
       nullptr},
      {"4xx JSON nested 100,000 deep",
       {401, "application/json", std::string(100000, '[') + std::string(100000, ']')},
       false,
       {{"ok", false}, {"error", "server 401"}},
       "",
       false,
       nullptr},
      {"2xx JSON that is not an object",
       {200, "application/json", "[true]"},
       false,
       nullptr,
       "",
       false,
       nullptr},
  };
  const std::string live_site = client_.site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reply(c.response);
    client_.site = c.refused ? "http://127.0.0.1:" + std::to_string(test::free_port()) : live_site;
    client_.cfg.set("account", earlier);

    AccountResult r = account_call(*client_.http, client_.site + ACCOUNT_PATH, "lookup",
                                   Json{{"email", "a@b.c"}}, 300ms);
    EXPECT_EQ(r.answered, c.answered);
    Json page = client_.account.account_login(" Rivke@Example.org ", "0042");
    for (const Json& got : {r.record, page}) {
      if (!c.record.is_null()) {
        EXPECT_EQ(got, c.record);
      } else {
        ASSERT_TRUE(got.is_object());
        EXPECT_EQ(got.size(), 2u) << got.dump();
        EXPECT_EQ(got["ok"], false);
        ASSERT_TRUE(got["error"].is_string());
        EXPECT_FALSE(got["error"].get<std::string>().empty());
        EXPECT_NE(got["error"].get<std::string>().find(c.error_has), std::string::npos)
            << got["error"];
      }
    }
    EXPECT_EQ(client_.cfg.account(), c.stored.is_null() ? earlier : c.stored);
    EXPECT_EQ(client_.saved(), !c.stored.is_null());
    std::error_code ec;
    fs::remove(client_.dir / "settings.json", ec);
  }
}

TEST_F(ScriptedAccountServer, BodiesCarryTheFieldsInOrderAsThePageGaveThem) {
  reply({401, "application/json", R"({"ok":false,"error":"no"})"});
  Account& account = client_.account;
  const std::string id = get_install_id(*client_.sys);
  const std::string dev = R"("deviceId":")" + id + R"(","platform":"win","label":"test-host")";
  struct Case {
    const char* what;
    std::function<Json()> op;
    std::string body;
  } cases[] = {
      {"lookup", [&] { return account.account_lookup("  A@B.org "); },
       R"({"action":"lookup","email":"  A@B.org "})"},
      {"register",
       [&] {
         return account.account_register(" a@b.org", "  \u05e8\u05d1\u05e7\u05d4 ", 5551234,
                                         "0042 ");
       },
       R"({"action":"register","email":" a@b.org","name":"  \u05e8\u05d1\u05e7\u05d4 ","phone":5551234,"pin":"0042 ",)" +
           dev + "}"},
      {"login", [&] { return account.account_login("a@b.org", 42); },
       R"({"action":"login","email":"a@b.org","pin":42,)" + dev + "}"},
      {"reset send", [&] { return account.account_reset_send(nullptr); },
       R"({"action":"reset-pin","email":null})"},
      {"reset confirm", [&] { return account.account_reset_confirm("a@b.org", " 123456", "9999"); },
       R"({"action":"reset-pin","email":"a@b.org","code":" 123456","newPin":"9999"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = received().size();
    EXPECT_EQ(c.op(), (Json{{"ok", false}, {"error", "no"}}));
    auto got = received();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().body, c.body);
    EXPECT_EQ(got.back().method, "POST");
    EXPECT_EQ(got.back().target, ACCOUNT_PATH);
    EXPECT_EQ(got.back().headers["content-type"], "application/json");
  }
  EXPECT_FALSE(client_.saved());
}

// The client against the real local account service.
class RealAccountService : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = test::fresh_dir("account-data");
    backend::AccountServiceOptions o;
    o.data_dir = data_;
    o.log = [](const std::string&) {};
    backend::add_account_route(server_, std::make_shared<backend::AccountService>(o));
    site_ = "http://127.0.0.1:" + std::to_string(server_.start(0));
  }
  void TearDown() override {
    server_.stop();
    std::error_code ec;
    fs::remove_all(data_, ec);
  }
  void point(ClientApi& c) { c.api->site = site_; }

  fs::path data_;
  HttpServer server_;
  std::string site_;
};

TEST_F(RealAccountService, SignInOnTwoDevicesThenReauthenticate) {
  ClientApi desk("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), laptop("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  point(desk);
  point(laptop);

  EXPECT_EQ(desk.api->account_lookup("rivke@example.org"), (Json{{"ok", true}, {"exists", false}}));
  Json reg = desk.api->account_register("rivke@example.org", "Rivke", "+1 555", "4821");
  ASSERT_EQ(reg["ok"], true) << reg.dump();
  EXPECT_EQ(desk.api->cfg.account()["token"], reg["token"]);
  EXPECT_TRUE(desk.saved());

  const Json signed_out = laptop.api->cfg.account();
  Json wrong = laptop.api->account_login("rivke@example.org", "1111");
  EXPECT_EQ(wrong["ok"], false);
  EXPECT_TRUE(wrong["error"].is_string());
  EXPECT_EQ(laptop.api->cfg.account(), signed_out);
  EXPECT_FALSE(laptop.saved());
  Json in = laptop.api->account_login("Rivke@Example.org", "4821");
  ASSERT_EQ(in["ok"], true) << in.dump();
  EXPECT_EQ(laptop.api->cfg.account()["email"], "Rivke@Example.org");

  desk.api->account._reauth();
  EXPECT_EQ(desk.api->cfg.account()["token"], reg["token"]);
  EXPECT_EQ(desk.api->cfg.account()["name"], "Rivke");
  // The page heard of the account's history at the sign-in, and of the re-sign-in's refresh.
  const std::string history = "window.appHistory && window.appHistory()";
  EXPECT_EQ(desk.window->scripts(), (std::vector<std::string>{history, "window.appRefresh()"}));

  // The desk's token carried to the laptop is refused there: the laptop signs out.
  laptop.api->cfg.set("account", desk.api->cfg.account());
  laptop.api->account._reauth();
  EXPECT_EQ(laptop.api->cfg.account(), Json::object());
  // Its history went with the account: shown at the sign-in, hidden at the refusal.
  EXPECT_EQ(laptop.window->scripts(),
            (std::vector<std::string>{history, history, "window.appRefresh()"}));

  EXPECT_EQ(desk.api->logout(), (Json{{"ok", true}}));
  EXPECT_EQ(desk.api->cfg.account(), Json::object());
}

}  // namespace
}  // namespace tovalen
