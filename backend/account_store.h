#pragma once
// The account service's database (SQLite): accounts with their PIN hashes, device tokens kept
// as SHA-256 digests, pending reset codes and failed attempts. E-mail addresses are passed in
// already normalised. Every method is safe to call from several threads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/account_crypto.h"

struct sqlite3;

namespace tovalen::backend {

struct AccountRow {
  std::int64_t id = 0;
  std::string email;
  std::string name;
  std::string phone;
  SecretHash pin;
};

// What a failed attempt guessed; each kind is counted and locked on its own.
enum class Attempt { Pin, ResetCode };

struct ResetCodeRow {
  SecretHash code;
  std::int64_t expires_at = 0;
};

class AccountStore {
 public:
  // Opens or creates the database file and its tables. Throws std::runtime_error on failure.
  explicit AccountStore(const std::filesystem::path& file);
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;
  ~AccountStore();

  std::optional<AccountRow> find_account(const std::string& email);
  // The new account's id, or none when the address is taken.
  std::optional<std::int64_t> create_account(const std::string& email, const std::string& name,
                                             const std::string& phone, const SecretHash& pin,
                                             std::int64_t now);
  void set_pin(std::int64_t account, const SecretHash& pin);

  // One token per account and device: a new one replaces the device's earlier token.
  void put_device_token(std::int64_t account, const std::string& device_id,
                        const std::string& platform, const std::string& label,
                        const std::string& token_sha256, std::int64_t now);
  bool token_valid(std::int64_t account, const std::string& device_id,
                   const std::string& token_sha256);
  void revoke_tokens(std::int64_t account);

  // One pending code per account: a new one replaces the earlier.
  void put_reset_code(std::int64_t account, const SecretHash& code, std::int64_t expires_at);
  std::optional<ResetCodeRow> reset_code(std::int64_t account);
  void drop_reset_code(std::int64_t account);

  // Counts an attempt as a failure before its secret is compared, unless `limit` failures of
  // its kind at or after `since` are counted already; false when so (the address is locked).
  // The count and the insert are one transaction, so that parallel attempts cannot overtake
  // the limit; a right secret then clears the failures of its kind.
  bool begin_attempt(const std::string& email, Attempt kind, std::int64_t now, std::int64_t since,
                     int limit);
  // The times of the failures of `kind` at or after `since`, oldest first.
  std::vector<std::int64_t> failures_since(const std::string& email, Attempt kind,
                                           std::int64_t since);
  void clear_failures(const std::string& email, Attempt kind);

 private:
  void exec(const char* sql);  // throws on failure

  std::mutex mu_;
  sqlite3* db_ = nullptr;
};

}  // namespace tovalen::backend
