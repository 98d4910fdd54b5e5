// The account's parts shared by its operations: one call of the service, and the signed-in test.
#include "account/account.h"

#include "config/settings.h"

namespace tovalen {

Account::Account(std::function<HttpClient&()> http, Settings& cfg,
                 std::function<SystemInfo&()> system_info, const std::string& site,
                 const CallTimeouts& timeouts, AccountHooks hooks)
    : http_(std::move(http)),
      cfg_(cfg),
      system_info_(std::move(system_info)),
      site_(site),
      timeouts_(timeouts),
      hooks_(std::move(hooks)) {}

AccountResult Account::call(const std::string& action, const Json& fields) {
  return account_call(http_(), site_ + ACCOUNT_PATH, action, fields, timeouts_.account);
}

bool Account::_account_active() const {
  return cfg_.has_account_token();
}

}  // namespace tovalen
