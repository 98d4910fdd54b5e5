#pragma once
// The dictation history: audio kept until its text lands, the background retries of what
// failed, and the page's operations on the list. Built from its store, the upload road that the
// retries re-transcribe with, the page it tells of changes, the settings (the keep-texts switch,
// the signed-in account), the clock of its waits and the wall clock of its records. Its own
// thread is the retry loop, which its end stops and joins.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/json_text.h"
#include "base/threads.h"
#include "dictation/dictation_history.h"
#include "history/history_record.h"

namespace tovalen {

class Clipboard;
class Clock;
class HistoryStore;
class Page;
class Settings;
class Transcriber;
class TrayIcon;

// Where the history's notifications go, each looked up when one is due (null: nowhere).
struct HistoryNotes {
  // The tray icon itself: the folder that cannot be written.
  std::function<std::shared_ptr<TrayIcon>()> tray;
  // The tray icon, else the notifier of a desktop without a tray host: a retried text is ready.
  std::function<std::shared_ptr<TrayIcon>()> notifier;
};

class History final : public DictationHistory {
 public:
  // Loads the store's folder and shows the signed-in account's records; records of no one
  // (older files) become that account's.
  History(std::unique_ptr<HistoryStore> store, Transcriber& transcriber, Page& page, Settings& cfg,
          Clock& clock, std::function<Clipboard&()> clipboard, HistoryNotes notes,
          std::function<std::int64_t()> wall_ms);
  History(const History&) = delete;
  History& operator=(const History&) = delete;
  // Stops the retry loop and waits for it.
  ~History() override;

  HistoryStore& store() { return *store_; }
  // Milliseconds since 1970: the system's clock unless one is given; tests move it.
  std::function<std::int64_t()> wall_ms;

  // ---- what the dictation tells it ---------------------------------------------------------
  void rec_started() override;
  std::string begin(const std::string& lang, const std::string& wav, std::size_t samples) override;
  void landed(const std::string& id, const std::string& text) override;
  void failed(const std::string& id, const std::string& error) override;
  void forget(const std::string& id) override;

  // ---- following the settings -------------------------------------------------------------
  // The store shows the signed-in account's records; true when that changed.
  bool sync_owner();
  // The keep-texts switch (on unless the user turned it off).
  bool enabled() const;

  // ---- retries ---------------------------------------------------------------------------
  // At start: what a dead program left being transcribed becomes failed; retries begin.
  void recover();
  // Something to try may have changed: the retry loop looks again, started when none runs.
  void wake_retry();
  // The back-off of the retries (tests shorten it); read by the retry thread under its lock.
  void set_retry_policy(const RetryPolicy& policy);
  RetryPolicy retry_policy() const;
  // Whether a retry thread exists.
  bool retrying() const;
  // One retry of a failed dictation: its text goes to the history and the page, never typed.
  Json retry_one(const std::string& id);

  // ---- the page's operations -------------------------------------------------------------
  Json list();
  Json retry(const Json& id);
  Json copy(const Json& id);
  Json remove(const Json& id);
  Json clear();
  // {"delete_texts": true} as `options` also deletes the texts kept so far when turning off.
  Json set(const Json& enabled, const Json& options = Json());
  Json pending();

 private:
  void disk_error(const std::string& why);
  void retry_loop();

  std::unique_ptr<HistoryStore> store_;
  Transcriber& transcriber_;
  Page& page_;
  Settings& cfg_;
  Clock& clock_;
  std::function<Clipboard&()> clipboard_;
  HistoryNotes notes_;
  // Wall clock at the start of the current recording; the listener writes it, the stop reads it.
  std::atomic<std::int64_t> start_ms_{0};

  mutable std::mutex retry_mu_;  // guards running_, busy_ and policy_
  bool running_ = false;         // a retry thread exists
  std::set<std::string> busy_;   // ids being retried now (background or page)
  RetryPolicy policy_;
  // The retry thread. Its stop: this object is going, end now. Its wake: something changed,
  // look again before waiting. Last, so it ends before what its body uses.
  ThreadGroup retry_thread_;
};

}  // namespace tovalen
