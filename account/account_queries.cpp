// The page's calls that only ask the service: whether an address has an account, and the PIN
// reset. Their answers go to the page as they come; nothing is stored.
#include "account/account.h"

namespace tovalen {

Json Account::account_lookup(const Json& email) {
  return call("lookup", Json{{"email", email}}).record;
}

Json Account::account_reset_send(const Json& email) {
  return call("reset-pin", Json{{"email", email}}).record;
}

Json Account::account_reset_confirm(const Json& email, const Json& code, const Json& new_pin) {
  Json fields = Json::object();
  fields["email"] = email;
  fields["code"] = code;
  fields["newPin"] = new_pin;
  return call("reset-pin", fields).record;
}

}  // namespace tovalen
