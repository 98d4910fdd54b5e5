#pragma once
// settings.json: the record with its defaults, its lock, and the protected token.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace tovalen {

class SecretBox;

// The default keys in their order.
const Json& DEFAULTS();

// Never fails: what the file holds is read member by member (inside `account` too), and what
// cannot be read, or has another type than its default, falls back to the default; a bad
// `account` becomes an empty object, an unreadable token an empty one. A file that could not be
// read whole is first copied to settings_aside_file, so no later save loses it.
Json load_cfg(const std::filesystem::path& file, SecretBox& box);
// The record for the text of a settings file, as load_cfg reads it; `readable` tells whether the
// text was read whole (an empty text counts as read).
Json settings_from_text(std::string_view text, SecretBox& box, bool* readable = nullptr);
// Where load_cfg keeps an unreadable file: settings.json.bad-<UTC time as 20261231T235959Z>.
std::filesystem::path settings_aside_file(const std::filesystem::path& file,
                                          std::chrono::system_clock::time_point when);
// Writes a temporary file beside `file` and renames it over, so the file always holds one whole
// snapshot. Never fails towards the caller ("[cfg] save failed: ..." on the console).
void save_cfg(const Json& record, const std::filesystem::path& file, SecretBox& box);
// The file's text for a record, token already replaced by token_protected.
std::string settings_text(const Json& record, SecretBox& box);

// The shared record: every single read or change under one lock; saves serialised.
class Settings {
 public:
  Settings(Json record, std::filesystem::path file, std::shared_ptr<SecretBox> box);

  Json get(const std::string& key) const;          // null when absent
  std::string text(const std::string& key) const;  // "" when absent or not a string
  void set(const std::string& key, Json value);
  // Reads and changes the record in one step under the lock, for a change that depends on what
  // is there now. `change` must not call back into this object.
  void update(const std::function<void(Json& record)>& change);
  Json snapshot() const;
  // The account record (an object, possibly empty).
  Json account() const;
  // Whether the account holds a token that is text and not empty: the listener asks it at each
  // poll, so the account is not copied for it.
  bool has_account_token() const;
  void save();

 private:
  mutable std::mutex mu_;
  std::mutex save_mu_;
  Json record_;
  std::filesystem::path file_;
  std::shared_ptr<SecretBox> box_;
};

}  // namespace tovalen
