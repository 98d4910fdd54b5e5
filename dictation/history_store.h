#pragma once
// The dictation history on disk: history/<id>.wav (kept until the text has landed) and
// history/<id>.json (the record) in the program folder, readable by the user only. Every write
// replaces its file whole. Thread-safe; the change callback runs outside the lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/history_record.h"

namespace tovalen {

class HistoryStore {
 public:
  explicit HistoryStore(std::filesystem::path dir, HistoryLimits limits = {});

  // Reads the records found in the folder (once; later calls do nothing).
  void load();
  // false: a dictation whose text landed leaves nothing on disk (its text only in memory).
  void set_keep_texts(bool keep);
  void set_on_change(std::function<void()> on_change);

  // Keeps the audio of a dictation about to be transcribed; answers its id.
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

  std::vector<HistoryRecord> list() const;  // newest first
  std::optional<HistoryRecord> get(const std::string& id) const;
  std::optional<std::string> audio(const std::string& id) const;
  std::optional<std::string> last_text() const;
  bool remove(const std::string& id);
  void clear();

  std::filesystem::path wav_path(const std::string& id) const;
  std::filesystem::path record_path(const std::string& id) const;

 private:
  void ensure_dir_locked();
  void write_record_locked(const HistoryRecord& r);
  void erase_files_locked(const std::string& id);
  void trim_locked(std::int64_t now_ms);
  HistoryRecord* find_locked(const std::string& id);
  void changed();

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
