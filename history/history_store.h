#pragma once
// The dictation history on disk: history/<id>.wav (kept until the text has landed) and
// history/<id>.json (the record) in the program folder, readable by the user only. Every write
// replaces its file whole. A folder that cannot be written loses nothing while the program runs:
// the audio then stays in memory and is still retried. Records belong to the account that made
// them; only the current owner's are seen. Thread-safe; callbacks run outside the lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/history_record.h"

namespace tovalen {

// How the store writes and removes its files; tests put a failing disk in its place.
struct HistoryFiles {
  // Replaces the file whole; throws with the reason when it cannot.
  std::function<void(const std::filesystem::path&, const std::string& bytes, bool flush)> write;
  // false when the file is still there.
  std::function<bool(const std::filesystem::path&)> remove;
};
HistoryFiles real_history_files();

class HistoryStore {
 public:
  explicit HistoryStore(std::filesystem::path dir, HistoryLimits limits = {},
                        HistoryFiles files = real_history_files());

  // Reads the records found in the folder (once; later calls do nothing).
  void load();
  // false: a dictation whose text landed leaves nothing on disk (its text only in memory).
  void set_keep_texts(bool keep);
  void set_on_change(std::function<void()> on_change);
  // Called once, with the reason, the first time the folder cannot take a dictation's files.
  void set_on_disk_error(std::function<void(const std::string& why)> on_error);
  // The monotonic clock of retries and give-ups, in milliseconds (tests move it).
  void set_steady_clock(std::function<std::int64_t()> steady_ms);
  // Whose records are seen ("" when signed out: only records of no one). Records of no one are
  // taken over by the first account that is set.
  void set_owner(const std::string& owner);
  std::string owner() const;

  // Keeps the audio of a dictation about to be transcribed (in memory when the folder cannot
  // take it or its record); answers its id.
  std::string begin(const std::string& language, std::int64_t start_ms, double seconds,
                    const std::string& wav, std::int64_t now_ms);
  // The text landed (typed, or found by a retry): the audio goes, the record keeps the text.
  void landed(const std::string& id, const std::string& text, std::int64_t now_ms);
  // No speech in it: nothing left to keep.
  void forget(const std::string& id);
  // The transcription failed: the audio stays; the next try waits by the policy.
  void failed(const std::string& id, const std::string& error, std::int64_t now_ms,
              const RetryPolicy& policy);
  // Records left being transcribed by a program that died become failed, due at once.
  std::vector<std::string> recover(std::int64_t now_ms);

  // The failed record to try next and how long until it is due (0: now); none when nothing is
  // left to try.
  struct NextRetry {
    std::string id;
    std::int64_t wait_ms = 0;
  };
  std::optional<NextRetry> next_retry(const RetryPolicy& policy) const;

  std::vector<HistoryRecord> list() const;  // newest first
  std::optional<HistoryRecord> get(const std::string& id) const;
  std::optional<std::string> audio(const std::string& id) const;
  std::optional<std::string> last_text() const;
  bool remove(const std::string& id);
  void clear();  // every record of the current owner
  // The current owner's records still waiting for a text (failed or being transcribed).
  std::size_t pending_count() const;

  std::filesystem::path wav_path(const std::string& id) const;
  std::filesystem::path record_path(const std::string& id) const;

 private:
  void ensure_dir_locked();
  void write_record_locked(const HistoryRecord& r);
  // Audio then record; on failure neither stays (the audio is then kept in memory). The reason
  // of a failure goes to disk_problem_.
  bool write_both_locked(const HistoryRecord& r, const std::string& wav, bool flush);
  bool try_write_record_locked(const HistoryRecord& r);
  void erase_files_locked(const std::string& id);
  void trim_locked(std::int64_t now_ms);
  HistoryRecord* find_locked(const std::string& id);
  const HistoryRecord* visible_locked(const std::string& id) const;
  void remove_leftovers_locked();
  void rebuild_from_audio_locked(const std::string& id);
  void changed();

  HistoryFiles files_;
  std::function<std::int64_t()> steady_ms_;
  std::function<void(const std::string&)> on_disk_error_;
  std::string disk_problem_;  // a failure not reported yet
  bool disk_error_told_ = false;
  std::string owner_;
  std::int64_t next_seq_ = 1;
  std::map<std::string, std::string> memory_audio_;  // id -> WAV the folder could not take

  std::filesystem::path dir_;
  HistoryLimits limits_;
  mutable std::mutex mu_;
  // Held while files of the folder are flushed, replaced or removed: a flush's open handle would
  // make a replace or removal fail on Windows. Shared with the flush threads, which may outlive
  // the store.
  std::shared_ptr<std::mutex> disk_mu_ = std::make_shared<std::mutex>();
  std::vector<HistoryRecord> records_;  // oldest first
  bool loaded_ = false;
  bool keep_texts_ = true;
  std::uint32_t salt_ = 0;
  std::function<void()> on_change_;
};

}  // namespace tovalen
