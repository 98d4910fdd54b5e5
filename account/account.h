#pragma once
// The user's account: the page's calls to the account service, signing out, the silent
// re-authentication at start and the signed-in test. Built from the HTTP client (reached on first
// use), the settings that hold the account record, the system facts that name this device, the
// service's address and time limits (read at each call, so a test or a development run may
// change them), and the hooks through which signing in and out reaches the history and the page.
#include <functional>
#include <string>

#include "account/account_call.h"
#include "base/json_text.h"
#include "config/call_timeouts.h"

namespace tovalen {

class HttpClient;
class Settings;
class SystemInfo;

// What a change of the signed-in account does outside the account record.
struct AccountHooks {
  // The history shows the records of whoever is signed in now.
  std::function<void()> history_follow;
  // Deletes the records the history shows now.
  std::function<void()> history_delete;
  // The page reads the state again.
  std::function<void()> refresh;
};

class Account {
 public:
  Account(std::function<HttpClient&()> http, Settings& cfg,
          std::function<SystemInfo&()> system_info, const std::string& site,
          const CallTimeouts& timeouts, AccountHooks hooks);

  // The page's calls: each answers the service's record, or {"ok":false,"error":...}.
  Json account_lookup(const Json& email);
  // Register and login store the account when the service says ok.
  Json account_register(const Json& email, const Json& name, const Json& phone, const Json& pin);
  Json account_login(const Json& email, const Json& pin);
  Json account_reset_send(const Json& email);
  Json account_reset_confirm(const Json& email, const Json& code, const Json& new_pin);
  // Signing out hides the account's history; {"delete_history": true} deletes it first.
  Json logout(const Json& options = Json());
  // Asks the service whether the stored token still holds; refreshes or clears the account.
  void _reauth();
  // Whether a user is signed in: the account record holds a non-empty token.
  bool _account_active() const;

 private:
  AccountResult call(const std::string& action, const Json& fields);
  // This device's members of a register or login body.
  void add_device(Json& fields);
  // A successful register or login answer becomes the account record.
  Json sign_in(const std::string& action, const Json& email, const Json& fields);

  std::function<HttpClient&()> http_;
  Settings& cfg_;
  std::function<SystemInfo&()> system_info_;
  const std::string& site_;
  const CallTimeouts& timeouts_;
  AccountHooks hooks_;
};

}  // namespace tovalen
