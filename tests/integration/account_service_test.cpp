// The local account service over real HTTP on an ephemeral port, with its SQLite file in a
// temporary folder, a settable clock and the log captured (reset codes arrive there).
#include "backend/account_service.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <mutex>
#include <regex>
#include <vector>

#include "base/json_text.h"
#include "backend/account_crypto.h"
#include "backend/http_server.h"

namespace tovalen::backend {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

struct Reply {
  int status = 0;
  Json body;
};

Reply post_text(std::uint16_t port, const std::string& body) {
  boost::asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  http::request<http::string_body> req{http::verb::post, ACCOUNT_PATH, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = body;
  req.prepare_payload();
  http::write(sock, req);
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  Reply r;
  r.status = static_cast<int>(res.result_int());
  r.body = Json::parse(res.body(), nullptr, false);
  return r;
}

class AccountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tovalen-account-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    start();
  }
  void TearDown() override {
    server_.reset();
    service_.reset();
    fs::remove_all(dir_);
  }

  void start() {
    AccountServiceOptions o;
    o.data_dir = dir_ / "data";
    o.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      log_.push_back(line);
    };
    o.now = [this] { return now_.load(); };
    service_ = std::make_shared<AccountService>(o);
    server_ = std::make_unique<HttpServer>();
    add_account_route(*server_, service_);
    port_ = server_->start(0);
  }
  void restart() {
    server_.reset();
    service_.reset();
    start();
  }

  Reply call(const Json& body) { return post_text(port_, json_text(body)); }

  Reply register_user(const std::string& email, const std::string& pin, const std::string& device) {
    return call({{"action", "register"},
                 {"email", email},
                 {"name", "Rivke Gold"},
                 {"phone", "+1 555 0100"},
                 {"pin", pin},
                 {"deviceId", device},
                 {"platform", "win"},
                 {"label", "desk"}});
  }
  Reply login(const std::string& email, const std::string& pin, const std::string& device) {
    return call({{"action", "login"},
                 {"email", email},
                 {"pin", pin},
                 {"deviceId", device},
                 {"platform", "win"},
                 {"label", "laptop"}});
  }
  Reply session(const std::string& email, const std::string& device, const std::string& token) {
    return call({{"action", "session"}, {"email", email}, {"deviceId", device}, {"token", token}});
  }
  Reply reset_send(const std::string& email) {
    return call({{"action", "reset-pin"}, {"email", email}});
  }
  Reply reset_confirm(const std::string& email, const std::string& code, const std::string& pin) {
    return call({{"action", "reset-pin"}, {"email", email}, {"code", code}, {"newPin", pin}});
  }

  // The code of the last "reset code for <email>: NNNNNN" line.
  std::string last_code(const std::string& email) {
    std::lock_guard<std::mutex> lock(log_mu_);
    const std::regex re("reset code for " + email + ": ([0-9]{6})");
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
      std::smatch m;
      if (std::regex_search(*it, m, re)) return m[1];
    }
    return {};
  }
  std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_;
  }

  fs::path dir_;
  std::atomic<std::int64_t> now_{1'700'000'000};
  std::mutex log_mu_;
  std::vector<std::string> log_;
  std::shared_ptr<AccountService> service_;
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
};

const std::string EMAIL = "rivke@example.org";
const std::string PIN = "4821";
const std::string DEV_A = "M-aaaaaaaaaaaaaaaaaaaaaaaa";
const std::string DEV_B = "M-bbbbbbbbbbbbbbbbbbbbbbbb";

TEST_F(AccountServiceTest, RegisterThenSignInOnASecondDeviceEachTokenBoundToItsDevice) {
  EXPECT_EQ(call({{"action", "lookup"}, {"email", EMAIL}}).body,
            (Json{{"ok", true}, {"exists", false}}));

  Reply reg = register_user(EMAIL, PIN, DEV_A);
  ASSERT_EQ(reg.status, 200) << reg.body.dump();
  EXPECT_EQ(reg.body["ok"], true);
  EXPECT_EQ(reg.body["name"], "Rivke Gold");
  const std::string token_a = reg.body["token"];
  EXPECT_EQ(token_a.size(), 64u);

  EXPECT_EQ(call({{"action", "lookup"}, {"email", " Rivke@Example.ORG "}}).body["exists"], true);
  Reply again = register_user("RIVKE@example.org", "9999", DEV_B);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["ok"], false);
  EXPECT_TRUE(again.body["error"].is_string());

  Reply b = login("  Rivke@Example.org", PIN, DEV_B);
  ASSERT_EQ(b.status, 200) << b.body.dump();
  EXPECT_EQ(b.body["name"], "Rivke Gold");
  const std::string token_b = b.body["token"];
  EXPECT_NE(token_a, token_b);

  EXPECT_EQ(session(EMAIL, DEV_A, token_a).body, (Json{{"ok", true}, {"name", "Rivke Gold"}}));
  EXPECT_EQ(session(EMAIL, DEV_B, token_b).body["ok"], true);

  struct Bad {
    std::string email, device, token;
  } bad[] = {{EMAIL, DEV_B, token_a},
             {EMAIL, DEV_A, token_b},
             {"other@example.org", DEV_A, token_a},
             {EMAIL, DEV_A, ""},
             {EMAIL, DEV_A, token_a.substr(0, 63) + (token_a[63] == '0' ? "1" : "0")}};
  for (const auto& c : bad) {
    Reply r = session(c.email, c.device, c.token);
    EXPECT_EQ(r.status, 401) << c.device << " " << c.token;
    EXPECT_EQ(r.body["ok"], false);
    EXPECT_TRUE(r.body["error"].is_string());
  }

  // A new sign-in on a device replaces that device's earlier token only.
  Reply a2 = login(EMAIL, PIN, DEV_A);
  ASSERT_EQ(a2.status, 200);
  EXPECT_EQ(session(EMAIL, DEV_A, token_a).status, 401);
  EXPECT_EQ(session(EMAIL, DEV_A, a2.body["token"]).status, 200);
  EXPECT_EQ(session(EMAIL, DEV_B, token_b).status, 200);
}

TEST_F(AccountServiceTest, RefusesBadRequestsWithAJsonAnswer) {
  ASSERT_EQ(register_user(EMAIL, PIN, DEV_A).status, 200);
  struct Case {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"not JSON", "<html>", 400},
      {"not an object", "[1,2]", 400},
      {"no action", R"({"email":"a@b.c"})", 400},
      {"unknown action", R"({"action":"delete","email":"a@b.c"})", 400},
      {"lookup without address", R"({"action":"lookup","email":"nobody"})", 400},
      {"empty PIN",
       R"({"action":"register","email":"x@example.org","name":"X","phone":"","pin":"","deviceId":"M-1"})",
       400},
      {"PIN as a number",
       R"({"action":"register","email":"x@example.org","name":"X","phone":"","pin":4821,"deviceId":"M-1"})",
       400},
      {"no device",
       R"({"action":"register","email":"x@example.org","name":"X","phone":"","pin":"4821"})", 400},
      {"login to an unknown address",
       R"({"action":"login","email":"x@example.org","pin":"4821","deviceId":"M-1"})", 404},
      {"reset code for an unknown address", R"({"action":"reset-pin","email":"x@example.org"})",
       404},
      {"reset with a short new PIN",
       R"({"action":"reset-pin","email":"rivke@example.org","code":"123456","newPin":"1"})", 400},
  };
  for (const auto& c : cases) {
    Reply r = post_text(port_, c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    ASSERT_TRUE(r.body.is_object()) << c.what;
    EXPECT_EQ(r.body["ok"], false) << c.what;
    EXPECT_TRUE(r.body["error"].is_string()) << c.what;
  }
  EXPECT_EQ(call({{"action", "lookup"}, {"email", "x@example.org"}}).body["exists"], false);
}

TEST_F(AccountServiceTest, LookAlikeAddressesAreOneAccountOrRefused) {
  ASSERT_EQ(register_user("sofie@example.org", PIN, DEV_A).status, 200);
  struct Case {
    const char* what;
    std::string email;
    int status;  // of a sign-in with the right PIN: 200 the same account, 400 refused
  } cases[] = {
      {"upper case", "Sofie@Example.ORG", 200},
      {"full-width letters", "\uff53\uff4f\uff46\uff49\uff45@example.org", 200},
      {"a full-width at sign", "sofie\uff20example.org", 200},
      {"a ligature", "so\ufb01e@example.org", 200},
      {"mathematical bold letters",
       "\U0001D42C\U0001D428\U0001D41F\U0001D422\U0001D41E@example.org", 200},
      {"ASCII white space around", "  sofie@example.org\t", 200},
      {"a zero-width space", "so\u200bfie@example.org", 400},
      {"a zero-width joiner", "sofie\u200d@example.org", 400},
      {"a byte-order mark", "\ufeffsofie@example.org", 400},
      {"a soft hyphen", "so\u00adfie@example.org", 400},
      {"a non-breaking space at the end", "sofie@example.org\u00a0", 400},
      {"a narrow non-breaking space", "sofie@\u202fexample.org", 400},
      {"a non-breaking hyphen", "sofie@exam\u2011ple.org", 400},
      {"a control character", "sofie\u0007@example.org", 400},
      {"a right-to-left mark", "\u200fsofie@example.org", 400},
      {"a line separator", "sofie@example.org\u2028", 400},
      {"a Hangul filler", "sofie\u3164@example.org", 400},
      {"a second at sign after NFKC", "sofie@ex\ufe6bample.org", 400},
      {"not UTF-8", "sofie\xff@example.org", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Text that is not UTF-8 cannot pass through the JSON writer: it goes in as raw bytes.
    auto with_email = [&](Json body) {
      body["email"] = "@EMAIL@";
      std::string text = json_text(body);
      return text.replace(text.find("@EMAIL@"), 7, c.email);
    };
    const bool utf8 = std::string(c.what) != "not UTF-8";
    Json login = {{"action", "login"}, {"pin", PIN}, {"deviceId", DEV_A}};
    Json reg = {{"action", "register"}, {"name", "Other"}, {"pin", PIN}, {"deviceId", DEV_B}};
    auto text_of = [&](Json body) {
      if (!utf8) return with_email(std::move(body));
      body["email"] = c.email;
      return json_text(body);
    };
    Reply r = post_text(port_, text_of(login));
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    // No look-alike makes a second account.
    Reply again = post_text(port_, text_of(reg));
    EXPECT_EQ(again.status, c.status == 200 ? 409 : 400) << again.body.dump();
  }
}

TEST_F(AccountServiceTest, OverlongFieldsAreRefusedAndNothingIsStored) {
  const std::string huge(1024 * 1024, 'd');
  struct Case {
    const char* field;
    std::string value;
  } cases[] = {
      {"deviceId", huge},
      {"platform", huge},
      {"deviceId", std::string(201, 'd')},
      {"platform", std::string(65, 'p')},
  };
  const auto db = AccountService::database_file(dir_ / "data");
  const auto size_before = fs::file_size(db);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " of " + std::to_string(c.value.size()) + " bytes");
    Json reg = {{"action", "register"}, {"email", "long@example.org"}, {"name", "Long"},
                {"pin", PIN},           {"deviceId", DEV_A},           {"platform", "win"}};
    reg[c.field] = c.value;
    Reply r = call(reg);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["error"], std::string(c.field) + " is too long");
  }
  EXPECT_EQ(call({{"action", "lookup"}, {"email", "long@example.org"}}).body["exists"], false);
  EXPECT_LT(fs::file_size(db), size_before + 64 * 1024);
  // At the limits it is accepted.
  Json fits = {{"action", "register"},
               {"email", "long@example.org"},
               {"name", "Long"},
               {"pin", PIN},
               {"deviceId", std::string(200, 'd')},
               {"platform", std::string(64, 'p')}};
  EXPECT_EQ(call(fits).status, 200);
}

TEST_F(AccountServiceTest, WrongPinsLockTheAddressForAWhile) {
  ASSERT_EQ(register_user(EMAIL, PIN, DEV_A).status, 200);
  ASSERT_EQ(register_user("other@example.org", PIN, DEV_A).status, 200);

  for (int i = 0; i < 4; ++i) {
    Reply r = login(EMAIL, "0000", DEV_A);
    EXPECT_EQ(r.status, 401) << i;
    EXPECT_EQ(r.body["ok"], false);
    now_ += 60;
  }
  Reply fifth = login(EMAIL, "0000", DEV_A);
  EXPECT_EQ(fifth.status, 429);
  EXPECT_EQ(fifth.body["ok"], false);
  EXPECT_TRUE(fifth.body["error"].is_string());

  // Locked: even the right PIN is refused, for this address only.
  EXPECT_EQ(login(EMAIL, PIN, DEV_A).status, 429);
  EXPECT_EQ(login("other@example.org", PIN, DEV_A).status, 200);

  // The first failure leaves the 15-minute window 15 minutes after it happened.
  now_ += 11 * 60 - 1;  // 14:59 after the first failure
  EXPECT_EQ(login(EMAIL, PIN, DEV_A).status, 429);
  now_ += 1;
  Reply ok = login(EMAIL, PIN, DEV_A);
  EXPECT_EQ(ok.status, 200) << ok.body.dump();

  // A success forgets the earlier failures.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login(EMAIL, "0000", DEV_A).status, 401);
}

TEST_F(AccountServiceTest, WrongPinsAndWrongCodesEachLockOnlyTheirOwnEntry) {
  enum Step { WRONG_PIN, RIGHT_PIN, NEW_PIN, SEND_CODE, WRONG_CODE, RIGHT_CODE };
  struct Case {
    const char* name;
    std::vector<std::pair<Step, int>> steps;  // and the status each answers
  };
  const std::vector<Case> cases = {
      {"five wrong PINs, then a reset by code lets the user in",
       {{WRONG_PIN, 401},
        {WRONG_PIN, 401},
        {WRONG_PIN, 401},
        {WRONG_PIN, 401},
        {WRONG_PIN, 429},
        {RIGHT_PIN, 429},
        {SEND_CODE, 200},
        {RIGHT_CODE, 200},
        {NEW_PIN, 200},
        {WRONG_PIN, 401}}},
      {"five wrong codes lock code entry while PIN sign-in still works",
       {{SEND_CODE, 200},
        {WRONG_CODE, 401},
        {WRONG_CODE, 401},
        {WRONG_CODE, 401},
        {WRONG_CODE, 401},
        {WRONG_CODE, 429},
        {RIGHT_CODE, 429},
        {RIGHT_PIN, 200},
        {SEND_CODE, 200},
        {RIGHT_CODE, 429},
        {RIGHT_PIN, 200}}},
      {"wrong PINs and wrong codes do not add up",
       {{WRONG_PIN, 401},
        {WRONG_PIN, 401},
        {WRONG_PIN, 401},
        {SEND_CODE, 200},
        {WRONG_CODE, 401},
        {WRONG_CODE, 401},
        {WRONG_PIN, 401},
        {RIGHT_CODE, 200},
        {NEW_PIN, 200}}},
  };
  const std::string NEW = "7777";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    const std::string email = "case" + std::to_string(&c - cases.data()) + "@example.org";
    ASSERT_EQ(register_user(email, PIN, DEV_A).status, 200);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto [step, status] = c.steps[i];
      const std::string code = last_code(email);
      const std::string wrong_code = code == "000000" ? "111111" : "000000";
      Reply r;
      switch (step) {
        case WRONG_PIN:
          r = login(email, "0000", DEV_A);
          break;
        case RIGHT_PIN:
          r = login(email, PIN, DEV_A);
          break;
        case NEW_PIN:
          r = login(email, NEW, DEV_A);
          break;
        case SEND_CODE:
          r = reset_send(email);
          break;
        case WRONG_CODE:
          r = reset_confirm(email, wrong_code, NEW);
          break;
        case RIGHT_CODE:
          r = reset_confirm(email, code, NEW);
          break;
      }
      EXPECT_EQ(r.status, status) << "step " << i << ": " << r.body.dump();
      if (status == 429) {
        EXPECT_TRUE(r.body["retryAfter"].is_number_integer()) << i;
      }
    }
  }
}

TEST_F(AccountServiceTest, PinResetWithTheLoggedCodeOnce) {
  Reply reg = register_user(EMAIL, PIN, DEV_A);
  ASSERT_EQ(reg.status, 200);
  const std::string token = reg.body["token"];

  ASSERT_EQ(reset_send(" RIVKE@example.org").body, (Json{{"ok", true}}));
  const std::string code = last_code(EMAIL);
  ASSERT_EQ(code.size(), 6u) << "no code in the log";

  EXPECT_EQ(reset_confirm(EMAIL, code == "000000" ? "000001" : "000000", "7777").status, 401);
  EXPECT_EQ(login(EMAIL, PIN, DEV_B).status, 200) << "a wrong code changed the PIN";

  Reply ok = reset_confirm(EMAIL, code, "7777");
  EXPECT_EQ(ok.status, 200) << ok.body.dump();
  EXPECT_EQ(ok.body, (Json{{"ok", true}}));

  EXPECT_EQ(login(EMAIL, PIN, DEV_A).status, 401);
  EXPECT_EQ(session(EMAIL, DEV_A, token).status, 401) << "a PIN reset signs devices out";
  Reply fresh = login(EMAIL, "7777", DEV_A);
  EXPECT_EQ(fresh.status, 200);

  Reply reused = reset_confirm(EMAIL, code, "8888");
  EXPECT_EQ(reused.body["ok"], false);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(login(EMAIL, "7777", DEV_A).status, 200);

  // A code older than 15 minutes is refused; a newer request replaces the older code.
  ASSERT_EQ(reset_send(EMAIL).status, 200);
  const std::string stale = last_code(EMAIL);
  now_ += 15 * 60;
  EXPECT_EQ(reset_confirm(EMAIL, stale, "8888").body["ok"], false);
  ASSERT_EQ(reset_send(EMAIL).status, 200);
  const std::string second = last_code(EMAIL);
  ASSERT_EQ(reset_send(EMAIL).status, 200);
  const std::string third = last_code(EMAIL);
  if (second != third) {
    EXPECT_EQ(reset_confirm(EMAIL, second, "8888").status, 401);
  }
  EXPECT_EQ(reset_confirm(EMAIL, third, "8888").status, 200);
  EXPECT_EQ(login(EMAIL, "8888", DEV_A).status, 200);
}

// Every value of every row of every table, as text.
std::vector<std::string> all_values(const fs::path& file) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> tables, values;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW)
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const auto& t : tables) {
    // Table names come from the database itself, not from a request.
    sqlite3_prepare_v2(db, ("SELECT * FROM \"" + t + "\"").c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const void* p = sqlite3_column_blob(st, c);
        values.emplace_back(
            p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(st, c))
              : std::string());
      }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return values;
}

TEST_F(AccountServiceTest, KeepsPinsCodesAndTokensOnlyAsHashes) {
  const std::string pin = "90417352";
  Reply reg = register_user(EMAIL, pin, DEV_A);
  ASSERT_EQ(reg.status, 200);
  const std::string token = reg.body["token"];
  ASSERT_EQ(reset_send(EMAIL).status, 200);
  const std::string code = last_code(EMAIL);

  const auto values = all_values(AccountService::database_file(dir_ / "data"));
  bool has_email = false, has_token_digest = false;
  for (const auto& v : values) {
    EXPECT_EQ(v.find(pin), std::string::npos) << "PIN in the clear";
    EXPECT_EQ(v.find(token), std::string::npos) << "token in the clear";
    EXPECT_NE(v, code) << "reset code in the clear";
    has_email |= v == EMAIL;
    has_token_digest |= v == sha256_hex(token);
  }
  EXPECT_TRUE(has_email) << "the check looked at the wrong file";
  EXPECT_TRUE(has_token_digest);

  for (const auto& line : log_lines()) {
    EXPECT_EQ(line.find(pin), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

TEST_F(AccountServiceTest, AccountsAndTokensSurviveARestart) {
  Reply reg = register_user(EMAIL, PIN, DEV_A);
  ASSERT_EQ(reg.status, 200);
  const std::string token = reg.body["token"];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(login(EMAIL, "0000", DEV_B).status, 401);

  restart();

  EXPECT_EQ(session(EMAIL, DEV_A, token).body, (Json{{"ok", true}, {"name", "Rivke Gold"}}));
  EXPECT_EQ(call({{"action", "lookup"}, {"email", EMAIL}}).body["exists"], true);
  // The failures were kept too: one more locks.
  EXPECT_EQ(login(EMAIL, "0000", DEV_B).status, 429);
}

TEST_F(AccountServiceTest, FailuresKeptByAnOlderFileStillCountAsWrongPins) {
  ASSERT_EQ(register_user(EMAIL, PIN, DEV_A).status, 200);
  server_.reset();
  service_.reset();
  // The table as it was before PINs and codes were told apart, with four recent failures.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(AccountService::database_file(dir_ / "data").c_str(), &db), SQLITE_OK);
  const std::string now = std::to_string(now_.load());
  const std::string sql =
      "DROP TABLE failed_attempts; CREATE TABLE failed_attempts (id INTEGER PRIMARY KEY, "
      "email TEXT NOT NULL, at INTEGER NOT NULL); INSERT INTO failed_attempts (email, at) VALUES "
      "('" +
      EMAIL + "'," + now + "),('" + EMAIL + "'," + now + "),('" + EMAIL + "'," + now + "),('" +
      EMAIL + "'," + now + ");";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  start();
  EXPECT_EQ(login(EMAIL, "0000", DEV_A).status, 429);
  ASSERT_EQ(reset_send(EMAIL).status, 200);
  EXPECT_EQ(reset_confirm(EMAIL, last_code(EMAIL), "7777").status, 200);
  EXPECT_EQ(login(EMAIL, "7777", DEV_A).status, 200);
}

}  // namespace
}  // namespace tovalen::backend
