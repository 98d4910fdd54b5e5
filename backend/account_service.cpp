#include "backend/account_service.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "backend/backend_log.h"
#include "backend/email_address.h"
#include "base/json_text.h"

namespace tovalen::backend {

namespace {

constexpr const char* DB_NAME = "accounts.sqlite3";
constexpr int MAX_FAILURES = 5;                     // wrong PINs (or, apart, reset codes) ...
constexpr std::int64_t FAILURE_WINDOW_S = 15 * 60;  // ... within this time lock it
constexpr std::int64_t RESET_CODE_TTL_S = 15 * 60;
constexpr std::size_t PIN_MIN = 4;
constexpr std::size_t PIN_MAX = 64;
constexpr std::size_t FIELD_MAX = 200;
constexpr std::size_t TOKEN_MAX = 256;

const char* const WS = " \t\r\n\f\v";

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(WS);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(WS) - b + 1);
}

// The member as a text; none when it is missing or of another type.
std::optional<std::string> text_of(const Json& req, const char* key) {
  const std::string* text = find_text_member(req, key);
  if (!text) return std::nullopt;
  return *text;
}

// The address as the service keys it, or none when it is no plausible address.
std::optional<std::string> normal_email(const Json& req) {
  auto raw = text_of(req, "email");
  if (!raw) return std::nullopt;
  return normal_email_address(*raw);
}

// The longest text each member may hold; a longer one is refused before anything is stored.
// (The name, phone and PINs have checks of their own; the device label is cut to FIELD_MAX.)
struct FieldLimit {
  const char* name;
  std::size_t max;
};
constexpr FieldLimit FIELD_LIMITS[] = {
    {"action", 32}, {"code", 32}, {"token", TOKEN_MAX}, {"deviceId", FIELD_MAX}, {"platform", 64},
};

// The first member of `req` that is a text longer than its limit; none when all fit.
const char* too_long(const Json& req) {
  for (const auto& f : FIELD_LIMITS) {
    auto it = req.find(f.name);
    if (it != req.end() && it->is_string() && it->get_ref<const std::string&>().size() > f.max)
      return f.name;
  }
  return nullptr;
}

bool pin_ok(const std::optional<std::string>& pin) {
  return pin && pin->size() >= PIN_MIN && pin->size() <= PIN_MAX;
}

AccountAnswer refuse(int status, const std::string& error) {
  Json body;
  body["ok"] = false;
  body["error"] = error;
  return {status, body};
}

const AccountAnswer& bad_email() {
  static const AccountAnswer a = refuse(400, "a valid e-mail address is needed");
  return a;
}

const AccountAnswer& no_account() {
  static const AccountAnswer a = refuse(404, "no account with this e-mail address");
  return a;
}

AccountAnswer bad_pin(const char* what) {
  return refuse(400, std::string(what) + " must have " + std::to_string(PIN_MIN) + " to " +
                         std::to_string(PIN_MAX) + " characters");
}

std::filesystem::path prepared_dir(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

std::filesystem::path AccountService::database_file(const std::filesystem::path& data_dir) {
  return data_dir / DB_NAME;
}

AccountService::AccountService(AccountServiceOptions options)
    : opt_(std::move(options)), store_(database_file(prepared_dir(opt_.data_dir))) {
  if (!opt_.log) opt_.log = [](const std::string& line) { backend_log("[account] " + line); };
  if (!opt_.now)
    opt_.now = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
}

ServerResponse AccountService::handle(const ServerRequest& request) {
  AccountAnswer a;
  if (request.method != "POST") {
    a = refuse(405, "use POST");
  } else {
    Json body = parse_json(request.body);
    if (body.is_discarded() || !body.is_object())
      a = refuse(400, "the request must be a JSON object");
    else
      a = answer(body);
  }
  ServerResponse r;
  r.status = a.status;
  r.body = json_text(a.body);
  return r;
}

AccountAnswer AccountService::answer(const Json& req) {
  try {
    auto action = text_of(req, "action");
    if (!action) return refuse(400, "no action");
    if (const char* field = too_long(req)) return refuse(400, std::string(field) + " is too long");
    if (*action == "lookup") return lookup(req);
    if (*action == "register") return register_account(req);
    if (*action == "login") return login(req);
    if (*action == "session") return session(req);
    if (*action == "reset-pin")
      return req.contains("code") || req.contains("newPin") ? reset_confirm(req) : reset_send(req);
    return refuse(400, "unknown action");
  } catch (const std::exception& e) {
    opt_.log(std::string("internal error: ") + e.what());
    return refuse(500, "internal error");
  }
}

AccountAnswer AccountService::lookup(const Json& req) {
  auto email = normal_email(req);
  if (!email) return bad_email();
  Json body;
  body["ok"] = true;
  body["exists"] = store_.find_account(*email).has_value();
  return {200, body};
}

AccountAnswer AccountService::register_account(const Json& req) {
  auto email = normal_email(req);
  if (!email) return bad_email();
  auto name = text_of(req, "name");
  if (!name || trim(*name).empty() || name->size() > FIELD_MAX)
    return refuse(400, "a name is needed");
  auto phone = text_of(req, "phone");
  if (req.contains("phone") && !req["phone"].is_null() && !phone)
    return refuse(400, "the phone number must be a text");
  if (phone && phone->size() > FIELD_MAX) return refuse(400, "the phone number is too long");
  auto pin = text_of(req, "pin");
  if (!pin_ok(pin)) return bad_pin("the PIN");
  auto device = text_of(req, "deviceId");
  if (!device || device->empty()) return refuse(400, "a device identifier is needed");

  auto id = store_.create_account(*email, trim(*name), phone ? trim(*phone) : std::string(),
                                  hash_secret(*pin), opt_.now());
  if (!id) return refuse(409, "an account with this e-mail address exists already");
  AccountRow row;
  row.id = *id;
  row.email = *email;
  row.name = trim(*name);
  opt_.log("registered " + *email);
  Json body;
  body["ok"] = true;
  body["name"] = row.name;
  body["token"] = issue_token(row, req);
  return {200, body};
}

AccountAnswer AccountService::login(const Json& req) {
  auto email = normal_email(req);
  if (!email) return bad_email();
  auto device = text_of(req, "deviceId");
  if (!device || device->empty()) return refuse(400, "a device identifier is needed");
  if (auto wait = locked_for(*email, Attempt::Pin)) return locked_answer(wait);
  auto account = store_.find_account(*email);
  if (!account) return no_account();
  if (!begin_attempt(*email, Attempt::Pin))
    return locked_answer(std::max<std::int64_t>(1, locked_for(*email, Attempt::Pin)));
  auto pin = text_of(req, "pin");
  if (!pin || !secret_matches(*pin, account->pin)) {
    opt_.log("wrong PIN for " + *email);
    if (auto wait = locked_for(*email, Attempt::Pin)) return locked_answer(wait);
    return refuse(401, "wrong PIN");
  }
  store_.clear_failures(*email, Attempt::Pin);
  opt_.log("signed in " + *email);
  Json body;
  body["ok"] = true;
  body["name"] = account->name;
  body["token"] = issue_token(*account, req);
  return {200, body};
}

AccountAnswer AccountService::reset_send(const Json& req) {
  auto email = normal_email(req);
  if (!email) return bad_email();
  auto account = store_.find_account(*email);
  if (!account) return no_account();
  std::string code = new_reset_code();
  store_.put_reset_code(account->id, hash_secret(code), opt_.now() + RESET_CODE_TTL_S);
  opt_.log("reset code for " + *email + ": " + code);
  Json body;
  body["ok"] = true;
  return {200, body};
}

AccountAnswer AccountService::reset_confirm(const Json& req) {
  auto email = normal_email(req);
  if (!email) return bad_email();
  auto new_pin = text_of(req, "newPin");
  if (!pin_ok(new_pin)) return bad_pin("the new PIN");
  if (auto wait = locked_for(*email, Attempt::ResetCode)) return locked_answer(wait);
  auto account = store_.find_account(*email);
  if (!account) return no_account();
  auto pending = store_.reset_code(account->id);
  if (!pending || pending->expires_at <= opt_.now()) {
    if (pending) store_.drop_reset_code(account->id);
    return refuse(400, "no valid reset code; request a new one");
  }
  if (!begin_attempt(*email, Attempt::ResetCode))
    return locked_answer(std::max<std::int64_t>(1, locked_for(*email, Attempt::ResetCode)));
  auto code = text_of(req, "code");
  if (!code || !secret_matches(trim(*code), pending->code)) {
    opt_.log("wrong reset code for " + *email);
    if (auto wait = locked_for(*email, Attempt::ResetCode)) return locked_answer(wait);
    return refuse(401, "wrong reset code");
  }
  // The code is spent, and a PIN reset signs every device out; the user who forgot the PIN
  // is let in again at once.
  store_.drop_reset_code(account->id);
  store_.set_pin(account->id, hash_secret(*new_pin));
  store_.revoke_tokens(account->id);
  store_.clear_failures(*email, Attempt::ResetCode);
  store_.clear_failures(*email, Attempt::Pin);
  opt_.log("PIN reset for " + *email);
  Json body;
  body["ok"] = true;
  return {200, body};
}

AccountAnswer AccountService::session(const Json& req) {
  auto email = normal_email(req);
  auto device = text_of(req, "deviceId");
  auto token = text_of(req, "token");
  if (email && device && token && !token->empty()) {
    auto account = store_.find_account(*email);
    if (account && store_.token_valid(account->id, *device, sha256_hex(*token))) {
      Json body;
      body["ok"] = true;
      body["name"] = account->name;
      return {200, body};
    }
  }
  return refuse(401, "session not valid; sign in again");
}

bool AccountService::begin_attempt(const std::string& email, Attempt kind) {
  const std::int64_t now = opt_.now();
  return store_.begin_attempt(email, kind, now, now - FAILURE_WINDOW_S + 1, MAX_FAILURES);
}

std::int64_t AccountService::locked_for(const std::string& email, Attempt kind) {
  const std::int64_t now = opt_.now();
  auto recent = store_.failures_since(email, kind, now - FAILURE_WINDOW_S + 1);
  if (recent.size() < static_cast<std::size_t>(MAX_FAILURES)) return 0;
  // Free again once so many of them have aged out of the window that fewer than the limit remain.
  const std::int64_t key = recent[recent.size() - MAX_FAILURES];
  return std::max<std::int64_t>(1, key + FAILURE_WINDOW_S - now);
}

AccountAnswer AccountService::locked_answer(std::int64_t seconds) const {
  const std::int64_t minutes = (seconds + 59) / 60;
  AccountAnswer a = refuse(429, "too many wrong attempts; try again in " + std::to_string(minutes) +
                                    (minutes == 1 ? " minute" : " minutes"));
  a.body["retryAfter"] = seconds;
  return a;
}

std::string AccountService::issue_token(const AccountRow& account, const Json& req) {
  std::string token = new_token();
  store_.put_device_token(
      account.id, text_of(req, "deviceId").value_or(""), text_of(req, "platform").value_or(""),
      text_of(req, "label").value_or("").substr(0, FIELD_MAX), sha256_hex(token), opt_.now());
  return token;
}

void add_account_route(HttpServer& server, std::shared_ptr<AccountService> service) {
  server.route(ACCOUNT_PATH,
               [service](const ServerRequest& request) { return service->handle(request); });
}

}  // namespace tovalen::backend
