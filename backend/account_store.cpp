/*
 * Keeps accounts, device tokens, reset codes and failed attempts in one SQLite file over a single
 * connection. The constructor opens the file, creates the tables that are missing and brings an
 * older failed_attempts table up to date. After that a public method takes the mutex, prepares a
 * statement, binds its values and steps it; the statement is declared after the lock, so it is
 * finalized before the next thread gets in. An absent row or a taken address comes back as an
 * empty optional, while other SQLite errors surface as std::runtime_error.
 */
#include "backend/account_store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace tovalen::backend {

namespace {

// A statement that finds the file locked by another connection retries for up to five seconds
// before it fails as busy.
constexpr int BUSY_TIMEOUT_MS = 5000;

constexpr const char* SCHEMA = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  phone TEXT NOT NULL,
  pin_salt BLOB NOT NULL,
  pin_hash BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS device_tokens (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  platform TEXT NOT NULL,
  label TEXT NOT NULL,
  token_sha256 TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (account_id, device_id)
);
CREATE TABLE IF NOT EXISTS reset_codes (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  code_salt BLOB NOT NULL,
  code_hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS failed_attempts (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  at INTEGER NOT NULL
);
)sql";

// Failures of PINs and of reset codes are told apart; older files counted only PINs.
constexpr const char* ATTEMPT_KIND_COLUMN =
    "ALTER TABLE failed_attempts ADD COLUMN kind TEXT NOT NULL DEFAULT 'pin'";
// The equality columns come first and the time range last, the shape of the queries by email, kind
// and at. The index names kind, so it can be created only once that column exists.
constexpr const char* ATTEMPT_INDEX =
    "DROP INDEX IF EXISTS failed_attempts_by_email;"
    "CREATE INDEX IF NOT EXISTS failed_attempts_by_kind ON failed_attempts (email, kind, at);";

// The word for PINs must stay equal to the default in ATTEMPT_KIND_COLUMN, or rows from older
// files would no longer count as PIN failures.
std::string kind_name(Attempt kind) {
  return kind == Attempt::Pin ? "pin" : "code";
}

// One prepared statement; values only ever enter through the bind calls.
class Stmt {
 public:
  // Compiles only the first statement in sql; texts with several go through exec. When this
  // throws, the destructor does not run, but SQLite leaves st_ null on a failed prepare, so
  // nothing leaks.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) fail("prepare");
  }
  // A copy would finalize the same statement twice.
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(st_); }

  // Parameters count from 1, matching ?1 in the SQL. SQLITE_TRANSIENT makes SQLite copy the bytes
  // at once, so a temporary such as the result of kind_name may be gone before the statement runs.
  Stmt& bind(int i, const std::string& v) {
    check(sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Stmt& bind(int i, std::int64_t v) {
    check(sqlite3_bind_int64(st_, i, v));
    return *this;
  }
  Stmt& bind(int i, const Bytes& v) {
    check(sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while a row is available.
  bool step() {
    // Errors throw, so false means that the rows have ended and never that the query failed.
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail("step");
  }
  // Runs a statement that yields no rows; false on a constraint violation.
  bool run() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_DONE) return true;
    // The low byte of an extended result code is its primary code: a UNIQUE violation is 2067, and
    // 2067 & 0xff is 19, SQLITE_CONSTRAINT. The test therefore holds with extended codes on or
    // off.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return false;
    fail("step");
  }
  // Columns count from 0, unlike bound parameters.
  std::int64_t integer(int col) { return sqlite3_column_int64(st_, col); }
  std::string text(int col) {
    // The pointer belongs to the statement and dies with the next step or finalize, hence the
    // copy. The length is asked for after the text, since fetching the text may convert the value.
    // NULL reads as an empty string.
    const auto* p = sqlite3_column_text(st_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, col))
             : std::string();
  }
  Bytes blob(int col) {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st_, col));
    return p ? Bytes(p, p + sqlite3_column_bytes(st_, col)) : Bytes();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail("bind");
  }
  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace

AccountStore::AccountStore(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    // A failed open normally still yields a handle that holds the message; it is null only when
    // SQLite could not allocate one. The text is copied before the handle is closed, and closing
    // null does nothing.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + file.string() + ": " + msg);
  }
  sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
  try {
    exec(SCHEMA);
    bool has_kind = false;
    {
      // ADD COLUMN fails when the column is there, so the table is asked first. A file just
      // created from SCHEMA lacks it too and takes the same path. The block finalizes the query
      // before the table is altered.
      Stmt s(db_, "SELECT 1 FROM pragma_table_info('failed_attempts') WHERE name = 'kind'");
      has_kind = s.step();
    }
    if (!has_kind) exec(ATTEMPT_KIND_COLUMN);
    exec(ATTEMPT_INDEX);
  } catch (const std::exception& e) {
    // The destructor does not run for a constructor that throws, so the handle is closed here.
    sqlite3_close(db_);
    throw std::runtime_error("cannot set up " + file.string() + ": " + e.what());
  }
}

// Takes no lock itself: begin_attempt calls it with mu_ held, and std::mutex cannot be locked
// twice by one thread.
void AccountStore::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "failed";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

AccountStore::~AccountStore() {
  // Statements live only inside the methods, so none is left open; SQLite would refuse to close a
  // connection that still had one.
  sqlite3_close(db_);
}

std::optional<AccountRow> AccountStore::find_account(const std::string& email) {
  std::lock_guard<std::mutex> lock(mu_);
  // email is UNIQUE, so one step is enough. The comparison is exact, case included, and depends on
  // the caller's normalised address.
  Stmt s(db_, "SELECT id, email, name, phone, pin_salt, pin_hash FROM accounts WHERE email = ?1");
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  AccountRow row;
  row.id = s.integer(0);
  row.email = s.text(1);
  row.name = s.text(2);
  row.phone = s.text(3);
  row.pin.salt = s.blob(4);
  row.pin.hash = s.blob(5);
  return row;
}

std::optional<std::int64_t> AccountStore::create_account(const std::string& email,
                                                         const std::string& name,
                                                         const std::string& phone,
                                                         const SecretHash& pin, std::int64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_,
         "INSERT INTO accounts (email, name, phone, pin_salt, pin_hash, created_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  s.bind(1, email).bind(2, name).bind(3, phone).bind(4, pin.salt).bind(5, pin.hash).bind(6, now);
  // The constraint decides rather than a lookup beforehand, so two registrations of one address at
  // the same time cannot both succeed.
  if (!s.run()) return std::nullopt;
  // The last row id belongs to the connection, so it must be read before the lock is given up and
  // another thread inserts.
  return sqlite3_last_insert_rowid(db_);
}

// Leaves device tokens and a pending reset code as they are; ending those takes revoke_tokens and
// drop_reset_code. An unknown id changes no row and is not reported.
void AccountStore::set_pin(std::int64_t account, const SecretHash& pin) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "UPDATE accounts SET pin_salt = ?1, pin_hash = ?2 WHERE id = ?3");
  s.bind(1, pin.salt).bind(2, pin.hash).bind(3, account).run();
}

void AccountStore::put_device_token(std::int64_t account, const std::string& device_id,
                                    const std::string& platform, const std::string& label,
                                    const std::string& token_sha256, std::int64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_,
         "INSERT INTO device_tokens (account_id, device_id, platform, label, token_sha256, "
         "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
         "ON CONFLICT (account_id, device_id) DO UPDATE SET platform = excluded.platform, "
         "label = excluded.label, token_sha256 = excluded.token_sha256, "
         "created_at = excluded.created_at");
  s.bind(1, account).bind(2, device_id).bind(3, platform).bind(4, label).bind(5, token_sha256);
  s.bind(6, now);
  // The ON CONFLICT clause absorbs a repeated device, but an account id without a row still breaks
  // the foreign key and ends here.
  if (!s.run()) throw std::runtime_error("sqlite: token not stored");
}

// All three values must match the same row, so a digest stored for one device does not pass for
// another.
bool AccountStore::token_valid(std::int64_t account, const std::string& device_id,
                               const std::string& token_sha256) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_,
         "SELECT 1 FROM device_tokens WHERE account_id = ?1 AND device_id = ?2 AND "
         "token_sha256 = ?3");
  s.bind(1, account).bind(2, device_id).bind(3, token_sha256);
  return s.step();
}

void AccountStore::revoke_tokens(std::int64_t account) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "DELETE FROM device_tokens WHERE account_id = ?1");
  s.bind(1, account).run();
}

void AccountStore::put_reset_code(std::int64_t account, const SecretHash& code,
                                  std::int64_t expires_at) {
  std::lock_guard<std::mutex> lock(mu_);
  // Salt, hash and expiry are replaced together, so the earlier code stops matching at once.
  Stmt s(db_,
         "INSERT INTO reset_codes (account_id, code_salt, code_hash, expires_at) "
         "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (account_id) DO UPDATE SET "
         "code_salt = excluded.code_salt, code_hash = excluded.code_hash, "
         "expires_at = excluded.expires_at");
  s.bind(1, account).bind(2, code.salt).bind(3, code.hash).bind(4, expires_at);
  if (!s.run()) throw std::runtime_error("sqlite: reset code not stored");
}

// Returns an expired code as well; comparing expires_at with the present is left to the caller.
std::optional<ResetCodeRow> AccountStore::reset_code(std::int64_t account) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "SELECT code_salt, code_hash, expires_at FROM reset_codes WHERE account_id = ?1");
  s.bind(1, account);
  if (!s.step()) return std::nullopt;
  ResetCodeRow row;
  row.code.salt = s.blob(0);
  row.code.hash = s.blob(1);
  row.expires_at = s.integer(2);
  return row;
}

void AccountStore::drop_reset_code(std::int64_t account) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "DELETE FROM reset_codes WHERE account_id = ?1");
  s.bind(1, account).run();
}

bool AccountStore::begin_attempt(const std::string& email, Attempt kind, std::int64_t now,
                                 std::int64_t since, int limit) {
  std::lock_guard<std::mutex> lock(mu_);
  // IMMEDIATE: another process on the same file waits too, between the count and the insert.
  exec("BEGIN IMMEDIATE");
  // BEGIN stands outside the try because a failed BEGIN leaves no transaction to roll back.
  try {
    std::int64_t count = 0;
    {
      // The block finalizes the count before COMMIT, so no open read keeps hold of the file.
      Stmt s(db_,
             "SELECT count(*) FROM failed_attempts WHERE email = ?1 AND kind = ?2 AND at >= ?3");
      s.bind(1, email).bind(2, kind_name(kind)).bind(3, since);
      if (s.step()) count = s.integer(0);
    }
    // With a limit of 3 and failures at 100, 200 and 300, a since of 150 counts 2 and the attempt
    // is stored; the next one counts 3 and is refused. Refused attempts are not stored, so they do
    // not prolong the lock.
    const bool allowed = count < limit;
    if (allowed) {
      Stmt s(db_, "INSERT INTO failed_attempts (email, kind, at) VALUES (?1, ?2, ?3)");
      s.bind(1, email).bind(2, kind_name(kind)).bind(3, now).run();
    }
    exec("COMMIT");
    return allowed;
  } catch (...) {
    // Calls SQLite directly so that a failing rollback cannot replace the first exception. Without
    // the rollback the connection would stay inside the transaction and the next BEGIN would fail.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<std::int64_t> AccountStore::failures_since(const std::string& email, Attempt kind,
                                                       std::int64_t since) {
  std::lock_guard<std::mutex> lock(mu_);
  // The bound is inclusive, as in begin_attempt, so both see the same failures for the same since.
  Stmt s(db_,
         "SELECT at FROM failed_attempts WHERE email = ?1 AND kind = ?2 AND at >= ?3 ORDER BY at");
  s.bind(1, email).bind(2, kind_name(kind)).bind(3, since);
  std::vector<std::int64_t> out;
  while (s.step()) out.push_back(s.integer(0));
  return out;
}

void AccountStore::clear_failures(const std::string& email, Attempt kind) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "DELETE FROM failed_attempts WHERE email = ?1 AND kind = ?2");
  s.bind(1, email).bind(2, kind_name(kind)).run();
}

}  // namespace tovalen::backend
