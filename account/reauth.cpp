// The silent re-authentication at start: the stored token shown to the service, and the account
// kept, renamed or cleared by its answer.
#include <string>

#include "account/account.h"
#include "base/log.h"
#include "config/identity.h"
#include "config/settings.h"

namespace tovalen {

namespace {

// An account member that counts as missing: absent, null or an empty text.
bool missing(const Json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty());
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

void Account::_reauth() {
  const Json account = cfg_.account();
  if (missing(account, "token") || missing(account, "email")) {
    log("no saved token -> sign-in screen");
    return;
  }
  log("silent re-auth (background): POST account 'session'\u2026");
  Json fields = Json::object();
  fields["email"] = account["email"];
  fields["deviceId"] = get_install_id(system_info_());
  fields["token"] = account["token"];
  AccountResult r = call("session", fields);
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
  cfg_.update([&](Json& record) {
    auto now = record.find("account");
    if (now == record.end() || !now->is_object() || now->value("token", Json()) != account["token"])
      return;
    if (!accepted)
      *now = Json::object();
    else if (has_name)
      (*now)["name"] = *name;
  });
  cfg_.save();
  if (!accepted) hooks_.history_follow();  // signed out: the history is hidden with the account
  hooks_.refresh();
}

}  // namespace tovalen
