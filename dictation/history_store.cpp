#include "dictation/history_store.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "base/atomic_file.h"
#include "base/threads.h"

namespace tovalen {

namespace fs = std::filesystem;

namespace {

constexpr const char* WAV_EXT = ".wav";
constexpr const char* RECORD_EXT = ".json";
constexpr fs::perms DIR_PERMS = fs::perms::owner_all;
constexpr fs::perms FILE_PERMS = fs::perms::owner_read | fs::perms::owner_write;

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

void write_private(const fs::path& p, const std::string& bytes, bool flush = true) {
  if (flush)
    write_file_atomically(p, bytes);
  else
    write_file_atomically_unflushed(p, bytes);
  std::error_code ec;
  fs::permissions(p, FILE_PERMS, fs::perm_options::replace, ec);
}

}  // namespace

HistoryStore::HistoryStore(fs::path dir, HistoryLimits limits)
    : dir_(std::move(dir)), limits_(limits), salt_(std::random_device{}()) {}

fs::path HistoryStore::wav_path(const std::string& id) const {
  return dir_ / (id + WAV_EXT);
}
fs::path HistoryStore::record_path(const std::string& id) const {
  return dir_ / (id + RECORD_EXT);
}

void HistoryStore::set_keep_texts(bool keep) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_texts_ = keep;
}

void HistoryStore::set_on_change(std::function<void()> on_change) {
  std::lock_guard<std::mutex> lock(mu_);
  on_change_ = std::move(on_change);
}

void HistoryStore::changed() {
  std::function<void()> cb;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cb = on_change_;
  }
  if (cb) {
    try {
      cb();
    } catch (...) {
    }
  }
}

void HistoryStore::load() {
  std::lock_guard<std::mutex> lock(mu_);
  if (loaded_) return;
  loaded_ = true;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (p.extension() != RECORD_EXT) continue;
    auto text = read_file(p);
    if (!text) continue;
    auto r = history_record_from_json(parse_json(*text));
    if (!r || r->id != p.stem().string()) continue;
    // The size on disk is the truth: a record written before its audio was gone says otherwise.
    std::error_code sz;
    const auto bytes = fs::file_size(wav_path(r->id), sz);
    r->audio_bytes = sz ? 0 : static_cast<std::int64_t>(bytes);
    records_.push_back(std::move(*r));
  }
  std::stable_sort(records_.begin(), records_.end(),
                   [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
}

void HistoryStore::ensure_dir_locked() {
  fs::create_directories(dir_);
  fs::permissions(dir_, DIR_PERMS, fs::perm_options::replace);
}

void HistoryStore::write_record_locked(const HistoryRecord& r) {
  ensure_dir_locked();
  std::lock_guard<std::mutex> disk(*disk_mu_);
  write_private(record_path(r.id), json_file_text(history_record_json(r)));
}

void HistoryStore::erase_files_locked(const std::string& id) {
  std::lock_guard<std::mutex> disk(*disk_mu_);
  std::error_code ec;
  fs::remove(wav_path(id), ec);
  fs::remove(record_path(id), ec);
}

HistoryRecord* HistoryStore::find_locked(const std::string& id) {
  for (auto& r : records_)
    if (r.id == id) return &r;
  return nullptr;
}

void HistoryStore::trim_locked(std::int64_t now_ms) {
  for (const std::string& id : history_to_drop(records_, now_ms, limits_)) {
    erase_files_locked(id);
    std::erase_if(records_, [&](const auto& r) { return r.id == id; });
  }
}

std::string HistoryStore::begin(const std::string& language, std::int64_t start_ms, double seconds,
                                const std::string& wav, std::int64_t now_ms) {
  HistoryRecord r;
  {
    std::lock_guard<std::mutex> lock(mu_);
    r.id = make_history_id(start_ms, salt_++);
    r.start_ms = start_ms;
    r.language = language;
    r.seconds = seconds;
    r.state = HistoryState::transcribing;
    r.audio_bytes = static_cast<std::int64_t>(wav.size());
    ensure_dir_locked();
    // Audio first: a record on disk always has its audio until the text has landed. Both are
    // flushed to the disk off the dictation's path, while the upload runs.
    write_private(wav_path(r.id), wav, false);
    write_private(record_path(r.id), json_file_text(history_record_json(r)), false);
    records_.push_back(r);
    trim_locked(now_ms);
  }
  start_thread("history-flush", [disk_mu = disk_mu_,
                                 files = std::vector<fs::path>{wav_path(r.id), record_path(r.id)}] {
    std::lock_guard<std::mutex> disk(*disk_mu);
    for (const auto& f : files) flush_to_disk(f);
  });
  changed();
  return r.id;
}

void HistoryStore::landed(const std::string& id, const std::string& text, std::int64_t now_ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    HistoryRecord* r = find_locked(id);
    if (!r) return;
    r->state = HistoryState::done;
    r->text = text;
    r->error.clear();
    r->audio_bytes = 0;
    if (keep_texts_) {
      // The record with its text replaces the one that pointed at the audio; then the audio goes.
      write_record_locked(*r);
      std::lock_guard<std::mutex> disk(*disk_mu_);
      std::error_code ec;
      fs::remove(wav_path(id), ec);
    } else {
      erase_files_locked(id);
    }
    trim_locked(now_ms);
  }
  changed();
}

void HistoryStore::forget(const std::string& id) {
  remove(id);
}

void HistoryStore::failed(const std::string& id, const std::string& error, std::int64_t now_ms,
                          const RetryPolicy& policy) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    HistoryRecord* r = find_locked(id);
    if (!r) return;
    r->state = HistoryState::failed;
    r->error = error;
    ++r->attempts;
    r->next_retry_ms =
        now_ms + static_cast<std::int64_t>(retry_delay_s(r->attempts, policy) * 1000.0);
    write_record_locked(*r);
  }
  changed();
}

std::vector<std::string> HistoryStore::recover(std::int64_t now_ms) {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& r : records_) {
      if (r.state != HistoryState::transcribing) continue;
      r.state = HistoryState::failed;
      r.next_retry_ms = now_ms;
      try {
        write_record_locked(r);
      } catch (...) {
        // Still failed in memory; the next start tries again.
      }
      ids.push_back(r.id);
    }
  }
  if (!ids.empty()) changed();
  return ids;
}

std::vector<HistoryRecord> HistoryStore::list() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<HistoryRecord>(records_.rbegin(), records_.rend());
}

std::optional<HistoryRecord> HistoryStore::get(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& r : records_)
    if (r.id == id) return r;
  return std::nullopt;
}

std::optional<std::string> HistoryStore::audio(const std::string& id) const {
  if (!valid_history_id(id)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  return read_file(wav_path(id));
}

std::optional<std::string> HistoryStore::last_text() const {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = records_.rbegin(); it != records_.rend(); ++it)
    if (it->state == HistoryState::done && !it->text.empty()) return it->text;
  return std::nullopt;
}

bool HistoryStore::remove(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!find_locked(id)) return false;
    erase_files_locked(id);
    std::erase_if(records_, [&](const auto& r) { return r.id == id; });
  }
  changed();
  return true;
}

void HistoryStore::clear() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& r : records_) erase_files_locked(r.id);
    records_.clear();
    // Leftovers of an interrupted write go too.
    std::vector<fs::path> left;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec))
      left.push_back(it->path());
    std::lock_guard<std::mutex> disk(*disk_mu_);
    for (const auto& p : left) fs::remove(p, ec);
  }
  changed();
}

}  // namespace tovalen
