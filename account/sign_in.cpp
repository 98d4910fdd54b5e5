// Register and login: this device named to the service, and the account stored on success.
#include "account/account.h"
#include "config/identity.h"
#include "config/settings.h"

namespace tovalen {

namespace {

constexpr const char* PLATFORM_NAME = "win";

bool is_ok(const Json& record) {
  auto it = record.find("ok");
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void Account::add_device(Json& fields) {
  SystemInfo& sys = system_info_();
  fields["deviceId"] = get_install_id(sys);
  fields["platform"] = PLATFORM_NAME;
  fields["label"] = device_label(sys);
}

Json Account::sign_in(const std::string& action, const Json& email, const Json& fields) {
  AccountResult r = call(action, fields);
  if (is_ok(r.record)) {
    Json account = Json::object();
    account["email"] = email;
    account["name"] = text_member(r.record, "name");
    account["token"] = text_member(r.record, "token");
    cfg_.set("account", account);
    cfg_.save();
    hooks_.history_follow();  // this account's history, and its retries, come back
  }
  return r.record;
}

Json Account::account_register(const Json& email, const Json& name, const Json& phone,
                               const Json& pin) {
  Json fields = Json::object();
  fields["email"] = email;
  fields["name"] = name;
  fields["phone"] = phone;
  fields["pin"] = pin;
  add_device(fields);
  return sign_in("register", email, fields);
}

Json Account::account_login(const Json& email, const Json& pin) {
  Json fields = Json::object();
  fields["email"] = email;
  fields["pin"] = pin;
  add_device(fields);
  return sign_in("login", email, fields);
}

}  // namespace tovalen
