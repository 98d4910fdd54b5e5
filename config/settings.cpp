#include "config/settings.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string_view>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/json_text.h"
#include "base/path_utf8.h"
#include "base/utf8.h"
#include "config/settings_salvage.h"
#include "platform/secret_box.h"

namespace tovalen {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr const char* ACCOUNT = "account";
constexpr const char* TOKEN = "token";
constexpr const char* TOKEN_PROTECTED = "token_protected";
constexpr const char* ASIDE_INFIX = ".bad-";
constexpr const char* EMAIL = "email";
constexpr const char* NAME = "name";

std::string open_token(const std::string& stored, SecretBox& box) {
  try {
    auto blob = base64_decode(stored);
    if (!blob || blob->empty()) return {};
    auto plain = box.unprotect(*blob);
    if (!plain || !utf8_valid(*plain)) return {};
    return *plain;
  } catch (...) {
    return {};
  }
}

// The in-memory account: `token` (possibly empty) where the file had token_protected or token,
// never token_protected itself.
Json account_from_file(const Json& stored, SecretBox& box) {
  std::string token;
  if (std::string p = text_member(stored, TOKEN_PROTECTED); !p.empty()) {
    token = open_token(p, box);
  } else {
    token = text_member(stored, TOKEN);
  }
  Json out = Json::object();
  for (const auto& [key, value] : stored.items()) {
    if ((key == EMAIL || key == NAME) && !value.is_string()) continue;  // not an address or a name
    if (key == TOKEN || key == TOKEN_PROTECTED) {
      if (!out.contains(TOKEN)) out[TOKEN] = token;
    } else {
      out[key] = value;
    }
  }
  if (!out.contains(TOKEN)) out[TOKEN] = token;
  return out;
}

// The file's account: token_protected in the token's place; nothing for an empty token or when
// protecting fails.
Json account_for_file(const Json& account, SecretBox& box) {
  Json out = Json::object();
  for (const auto& [key, value] : account.items()) {
    if (key == TOKEN_PROTECTED) continue;
    if (key != TOKEN) {
      out[key] = value;
      continue;
    }
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) continue;
    try {
      out[TOKEN_PROTECTED] = base64_encode(box.protect(value.get<std::string>()));
    } catch (...) {
      // Saved without the token: the user signs in again rather than losing the whole save.
    }
  }
  return out;
}

std::string read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + utf8_of_path(file));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + utf8_of_path(file));
  return text;
}

}  // namespace

const Json& DEFAULTS() {
  static const Json defaults = [] {
    Json d = Json::object();
    d["hotkey_yi"] = "ctrl+alt+y";
    d["hotkey_he"] = "ctrl+alt+h";
    d["hotkey_en"] = "ctrl+alt+e";
    d["mode"] = "cloud";
    d[ACCOUNT] = Json::object();
    d["supabase_url"] = TOVALEN_SUPABASE_URL;
    d["supabase_anon"] = TOVALEN_SUPABASE_ANON;
    return d;
  }();
  return defaults;
}

Json settings_from_text(std::string_view text, SecretBox& box, bool* readable) {
  Json record = DEFAULTS();
  if (text.substr(0, BOM.size()) == BOM) text.remove_prefix(BOM.size());
  // Read member by member: one bad byte or one absurd value costs only its own member.
  SalvagedObject file = salvage_json_object(text);
  if (readable) *readable = file.complete || text.find_first_not_of(" \t\r\n") == text.npos;
  // A key of the defaults keeps its place; any other is added after them in file order. A key of
  // the defaults whose value is of another type than its default keeps the default.
  for (auto& [key, value] : file.members.items()) {
    auto def = DEFAULTS().find(key);
    if (def != DEFAULTS().end() && def->type() != value.type()) continue;
    record[key] = std::move(value);
  }
  Json& account = record[ACCOUNT];
  account = account.is_object() ? account_from_file(account, box)
                                : account_from_file(Json::object(), box);
  return record;
}

std::filesystem::path settings_aside_file(const std::filesystem::path& file,
                                          std::chrono::system_clock::time_point when) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(when);
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<std::chrono::seconds> hms{secs - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::filesystem::path aside = file;
  aside += std::string(ASIDE_INFIX) + stamp;
  return aside;
}

Json load_cfg(const std::filesystem::path& file, SecretBox& box) {
  std::string text;
  try {
    text = read_whole_file(file);
  } catch (...) {
    text.clear();  // no file, or none that can be read: the defaults
  }
  bool readable = true;
  Json record = settings_from_text(text, box, &readable);
  if (!readable) {
    // The first save would replace what could not be read: the whole file is kept aside first,
    // so that nothing the user had (a sign-in among it) is lost for good.
    const auto aside = settings_aside_file(file, std::chrono::system_clock::now());
    try {
      write_file_atomically(aside, text);
      std::printf("[cfg] settings.json could not be read whole; kept as %s\n",
                  utf8_of_path(aside.filename()).c_str());
    } catch (const std::exception& e) {
      std::printf("[cfg] settings.json could not be read whole, nor kept aside: %s\n", e.what());
    }
    std::fflush(stdout);
  }
  return record;
}

std::string settings_text(const Json& record, SecretBox& box) {
  if (!record.is_object()) return json_file_text(record);
  Json out = Json::object();
  for (const auto& [key, value] : DEFAULTS().items()) {
    (void)value;
    if (auto it = record.find(key); it != record.end()) out[key] = *it;
  }
  for (const auto& [key, value] : record.items()) {
    if (!out.contains(key)) out[key] = value;
  }
  if (auto it = out.find(ACCOUNT); it != out.end() && it->is_object()) {
    *it = account_for_file(*it, box);
  }
  return json_file_text(out);
}

void save_cfg(const Json& record, const std::filesystem::path& file, SecretBox& box) {
  try {
    write_file_atomically(file, settings_text(record, box));
  } catch (const std::exception& e) {
    // Console only: the log file is no place for the settings' troubles.
    std::printf("[cfg] save failed: %s\n", e.what());
    std::fflush(stdout);
  } catch (...) {
    std::printf("[cfg] save failed: unknown error\n");
    std::fflush(stdout);
  }
}

Settings::Settings(Json record, std::filesystem::path file, std::shared_ptr<SecretBox> box)
    : record_(std::move(record)), file_(std::move(file)), box_(std::move(box)) {}

Json Settings::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = record_.find(key);
  return it == record_.end() ? Json() : *it;
}

std::string Settings::text(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_member(record_, key.c_str());
}

void Settings::set(const std::string& key, Json value) {
  std::lock_guard<std::mutex> lock(mu_);
  record_[key] = std::move(value);
}

void Settings::update(const std::function<void(Json& record)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  change(record_);
}

Json Settings::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return record_;
}

Json Settings::account() const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = record_.find(ACCOUNT);
  return it != record_.end() && it->is_object() ? *it : Json::object();
}

bool Settings::has_account_token() const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = record_.find(ACCOUNT);
  if (it == record_.end()) return false;
  const std::string* token = find_text_member(*it, "token");
  return token && !token->empty();
}

void Settings::save() {
  // The snapshot is taken inside the save lock, so saves reach the file in the order of their
  // snapshots and the latest state is the one that stays.
  std::lock_guard<std::mutex> save_lock(save_mu_);
  save_cfg(snapshot(), file_, *box_);
}

}  // namespace tovalen
