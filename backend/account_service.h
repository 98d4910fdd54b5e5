#pragma once
// The local account service on /.netlify/functions/account: lookup, register, login, PIN reset
// by a code and device sessions, over the AccountStore. Reset codes are "delivered" through the
// log sink, the stand-in for e-mail.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/json_text.h"
#include "backend/account_store.h"
#include "backend/http_server.h"

namespace tovalen::backend {

inline constexpr const char* ACCOUNT_PATH = "/.netlify/functions/account";

struct AccountServiceOptions {
  std::filesystem::path data_dir;               // holds accounts.sqlite3; created when missing
  std::function<void(const std::string&)> log;  // one line each; default: standard output
  std::function<std::int64_t()> now;            // seconds since the epoch; default: system clock
};

// An answer of the service: HTTP status and JSON body.
struct AccountAnswer {
  int status = 200;
  Json body;
};

class AccountService {
 public:
  explicit AccountService(AccountServiceOptions options);

  // One request body (already parsed) to its answer. Never throws.
  AccountAnswer answer(const Json& request);
  // The HTTP face of answer(): POST with a JSON object body.
  ServerResponse handle(const ServerRequest& request);

  static std::filesystem::path database_file(const std::filesystem::path& data_dir);

 private:
  AccountAnswer lookup(const Json& req);
  AccountAnswer register_account(const Json& req);
  AccountAnswer login(const Json& req);
  AccountAnswer reset_send(const Json& req);
  AccountAnswer reset_confirm(const Json& req);
  AccountAnswer session(const Json& req);

  // Counts an attempt of `kind` as failed before its secret is compared; false when locked.
  bool begin_attempt(const std::string& email, Attempt kind);
  // Seconds until the address may try `kind` again; 0 when it is not locked.
  std::int64_t locked_for(const std::string& email, Attempt kind);
  AccountAnswer locked_answer(std::int64_t seconds) const;
  std::string issue_token(const AccountRow& account, const Json& req);

  AccountServiceOptions opt_;
  AccountStore store_;
};

// Puts the service on its path of a server.
void add_account_route(HttpServer& server, std::shared_ptr<AccountService> service);

}  // namespace tovalen::backend
