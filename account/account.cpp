// The account operations of the page, and the silent re-authentication at start.
#include <chrono>

#include "account/account_call.h"
#include "app/api.h"
#include "base/json_text.h"
#include "base/log.h"
#include "config/identity.h"
#include "history/history_store.h"

namespace tovalen {

namespace {

constexpr const char* PLATFORM_NAME = "win";

AccountResult call(Api& api, const std::string& action, const Json& fields) {
  return account_call(api.http(), api.site + ACCOUNT_PATH, action, fields, api.timeouts.account);
}

bool is_ok(const Json& record) {
  auto it = record.find("ok");
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// An account member that counts as missing: absent, null or an empty text.
bool missing(const Json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty());
}

// Register and login: a successful answer becomes the account record.
Json sign_in(Api& api, const std::string& action, const Json& email, const Json& fields) {
  AccountResult r = call(api, action, fields);
  if (is_ok(r.record)) {
    Json account = Json::object();
    account["email"] = email;
    account["name"] = text_member(r.record, "name");
    account["token"] = text_member(r.record, "token");
    api.cfg.set("account", account);
    api.cfg.save();
    api._history_sync_owner();  // this account's history, and its retries, come back
  }
  return r.record;
}

// What a re-authentication answer says about the token. Only an explicit `ok` from the service
// itself counts: a 5xx comes from whatever stands in front of it during an outage (a gateway, a
// crashed function), and an answer without a truth value `ok` says nothing either way.
enum class Verdict { accepted, refused, no_answer };

Verdict reauth_verdict(const AccountResult& r, std::string& why) {
  if (!r.answered) {
    why = text_member(r.record, "error");
    return Verdict::no_answer;
  }
  const bool service_status =
      (r.status >= 200 && r.status < 300) || (r.status >= 400 && r.status < 500);
  if (!service_status) {
    why = "server " + std::to_string(r.status);
    return Verdict::no_answer;
  }
  auto ok = r.record.find("ok");
  if (ok == r.record.end() || !ok->is_boolean()) {
    why = "server " + std::to_string(r.status) + ": the answer has no truth value ok";
    return Verdict::no_answer;
  }
  return ok->get<bool>() ? Verdict::accepted : Verdict::refused;
}

}  // namespace

Json Api::account_lookup(const Json& email) {
  return call(*this, "lookup", Json{{"email", email}}).record;
}

Json Api::account_register(const Json& email, const Json& name, const Json& phone,
                           const Json& pin) {
  Json fields = Json::object();
  fields["email"] = email;
  fields["name"] = name;
  fields["phone"] = phone;
  fields["pin"] = pin;
  fields["deviceId"] = get_install_id(system_info());
  fields["platform"] = PLATFORM_NAME;
  fields["label"] = device_label(system_info());
  return sign_in(*this, "register", email, fields);
}

Json Api::account_login(const Json& email, const Json& pin) {
  Json fields = Json::object();
  fields["email"] = email;
  fields["pin"] = pin;
  fields["deviceId"] = get_install_id(system_info());
  fields["platform"] = PLATFORM_NAME;
  fields["label"] = device_label(system_info());
  return sign_in(*this, "login", email, fields);
}

Json Api::account_reset_send(const Json& email) {
  return call(*this, "reset-pin", Json{{"email", email}}).record;
}

Json Api::account_reset_confirm(const Json& email, const Json& code, const Json& new_pin) {
  Json fields = Json::object();
  fields["email"] = email;
  fields["code"] = code;
  fields["newPin"] = new_pin;
  return call(*this, "reset-pin", fields).record;
}

// The page's sign-out: logout() or logout({"delete_history": true}). The history stays the
// account's: hidden until the same account signs in again, never shown to another. Deleting it
// is the user's explicit choice; history_pending() gives the page the count of recordings still
// waiting for their text, to name in that choice.
Json Api::logout(const Json& options) {
  if (!options.is_null() && !options.is_object())
    return Json{{"ok", false}, {"error", "logout takes an object of options"}};
  const Json erase =
      options.is_object() ? options.value("delete_history", Json(false)) : Json(false);
  if (!erase.is_boolean())
    return Json{{"ok", false}, {"error", "delete_history takes true or false"}};
  if (erase.get<bool>()) {
    _history_sync_owner();
    history.store().clear();
  }
  cfg.set("account", Json::object());
  cfg.save();
  _history_sync_owner();
  return Json{{"ok", true}};
}

void Api::_reauth() {
  const Json account = cfg.account();
  if (missing(account, "token") || missing(account, "email")) {
    log("no saved token -> sign-in screen");
    return;
  }
  log("silent re-auth (background): POST account 'session'\u2026");
  Json fields = Json::object();
  fields["email"] = account["email"];
  fields["deviceId"] = get_install_id(system_info());
  fields["token"] = account["token"];
  AccountResult r = call(*this, "session", fields);
  std::string why;
  const Verdict verdict = reauth_verdict(r, why);
  if (verdict == Verdict::no_answer) {
    log("re-auth error (ignored, keep cached login): " + why);
    return;
  }
  const bool accepted = verdict == Verdict::accepted;
  log(std::string("re-auth done: ok=") + (accepted ? "true" : "false"));

  // The page may have signed out or in meanwhile; the answer concerns the token we sent only.
  // Test and change happen in one step, so a sign-out in between is never undone.
  auto name = r.record.find("name");
  const bool has_name = name != r.record.end() && name->is_string();
  cfg.update([&](Json& record) {
    auto now = record.find("account");
    if (now == record.end() || !now->is_object() || now->value("token", Json()) != account["token"])
      return;
    if (!accepted)
      *now = Json::object();
    else if (has_name)
      (*now)["name"] = *name;
  });
  cfg.save();
  if (!accepted) _history_sync_owner();  // signed out: the history is hidden with the account
  _push_refresh();
}

}  // namespace tovalen
