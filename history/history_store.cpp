/*
 * Keeps the dictation records in memory, oldest first, and stores them in one folder as a WAV and
 * a JSON file that share an id. A dictation enters through begin, and landed, failed or forget
 * settles it; next_retry and audio then serve the retries of failed ones. mu_ guards the records,
 * and disk_mu_, taken after it, keeps file changes apart from the background flush. Methods named
 * _locked expect mu_ to be held. Those that alter records call changed once mu_ is released, and
 * load has to come before recover, which works on what load read.
 */
#include "history/history_store.h"

#include <algorithm>
#include <chrono>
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
// Recordings and transcripts are private, so the folder and its files are opened to the owner
// alone.
constexpr fs::perms DIR_PERMS = fs::perms::owner_all;
constexpr fs::perms FILE_PERMS = fs::perms::owner_read | fs::perms::owner_write;
// The failure of a record rebuilt from its audio alone.
constexpr const char* REBUILT_ERROR = "the dictation's record was damaged; rebuilt from its audio";

// An empty file gives an empty text, not none: copying nothing sets the fail bit on out, and just
// in is tested.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

// A failure to set the permissions is ignored, while an exception from the write itself reaches
// the caller.
void write_private(const fs::path& p, const std::string& bytes, bool flush) {
  if (flush)
    write_file_atomically(p, bytes);
  else
    write_file_atomically_unflushed(p, bytes);
  std::error_code ec;
  fs::permissions(p, FILE_PERMS, fs::perm_options::replace, ec);
}

// The zero point of this clock is arbitrary and can differ after a reboot, so its values stay out
// of the record files.
std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t wall_ms_of(fs::file_time_type t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::file_clock::to_sys(t).time_since_epoch())
      .count();
}

// "<id>.json" or "<id>.wav": the id, else "".
std::string id_of_name(const std::string& name, const char* ext) {
  const std::string e = ext;
  // The name must be longer than the extension, so a bare ".wav" has no id. Neither has an id
  // followed by ".json.tmp", which makes such a file a leftover.
  if (name.size() <= e.size() || name.compare(name.size() - e.size(), e.size(), e) != 0) return "";
  std::string id = name.substr(0, name.size() - e.size());
  return valid_history_id(id) ? id : "";
}

}  // namespace

// The disk operations the store goes through, as replaceable functions. remove reports whether the
// file is gone afterwards, so one that was not there counts as removed.
HistoryFiles real_history_files() {
  HistoryFiles f;
  f.write = [](const fs::path& p, const std::string& bytes, bool flush) {
    write_private(p, bytes, flush);
  };
  f.remove = [](const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
    return !fs::exists(p, ec);
  };
  return f;
}

// Reads nothing from the folder; load does that. The salt starts at a random value so that two
// runs with equal start times are unlikely to make the same id.
HistoryStore::HistoryStore(fs::path dir, HistoryLimits limits, HistoryFiles files)
    : files_(std::move(files)),
      steady_ms_(steady_now_ms),
      dir_(std::move(dir)),
      limits_(limits),
      salt_(std::random_device{}()) {}

fs::path HistoryStore::wav_path(const std::string& id) const {
  return dir_ / (id + WAV_EXT);
}
fs::path HistoryStore::record_path(const std::string& id) const {
  return dir_ / (id + RECORD_EXT);
}

// Counts from the next landed call; texts already kept stay where they are.
void HistoryStore::set_keep_texts(bool keep) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_texts_ = keep;
}

void HistoryStore::set_on_change(std::function<void()> on_change) {
  std::lock_guard<std::mutex> lock(mu_);
  on_change_ = std::move(on_change);
}

// A problem that changed meets before this callback is set is cleared without being told.
void HistoryStore::set_on_disk_error(std::function<void(const std::string&)> on_error) {
  std::lock_guard<std::mutex> lock(mu_);
  on_disk_error_ = std::move(on_error);
}

// Example: the old clock reads 1000, the new one 5000, and a record is due at 1500. The shift of
// 4000 makes it 5500, still 500 ms away.
void HistoryStore::set_steady_clock(std::function<std::int64_t()> steady_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::int64_t before = steady_ms_();
  steady_ms_ = std::move(steady_ms);
  // Times taken on the old clock move to the new one.
  const std::int64_t shift = steady_ms_() - before;
  for (auto& r : records_) {
    r.due_steady_ms += shift;
    r.awake_mark_ms += shift;
  }
}

// Must be called without mu_, which it takes itself. The callbacks are copied and run after the
// lock is released, so they may call the store again.
void HistoryStore::changed() {
  std::function<void()> cb;
  std::function<void(const std::string&)> tell;
  std::string why;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cb = on_change_;
    if (!disk_problem_.empty() && !disk_error_told_ && on_disk_error_) {
      disk_error_told_ = true;
      tell = on_disk_error_;
      why = disk_problem_;
    }
    disk_problem_.clear();
  }
  // Separate try blocks: an exception from the change callback does not keep the disk problem from
  // being told.
  try {
    if (cb) cb();
  } catch (...) {
  }
  try {
    if (tell) tell(why);
  } catch (...) {
  }
}

// Takes effect once; a second call returns without a notification. Readable records are taken in
// first, then audio that no record claims is given a new one.
void HistoryStore::load() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (loaded_) return;
    loaded_ = true;
    const std::int64_t steady = steady_ms_();
    std::vector<std::string> wavs;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path p = it->path();
      const std::string name = p.filename().string();
      // Audio ids are just collected here: the folder is walked in no fixed order, so the matching
      // record may still come.
      if (std::string id = id_of_name(name, WAV_EXT); !id.empty()) {
        wavs.push_back(id);
        continue;
      }
      const std::string id = id_of_name(name, RECORD_EXT);
      if (id.empty()) continue;
      auto text = read_file(p);
      if (!text) continue;
      auto r = history_record_from_json(parse_json(*text));
      // A record whose id differs from its file name is skipped, since later writes and removals
      // build the path from the id.
      if (!r || r->id != id) continue;
      // The size on disk is the truth: a record written before its audio was gone says otherwise.
      std::error_code sz;
      const auto bytes = fs::file_size(wav_path(r->id), sz);
      r->audio_bytes = sz ? 0 : static_cast<std::int64_t>(bytes);
      // Due at once: a wait planned by a wall clock that has since moved means nothing now.
      r->due_steady_ms = steady;
      r->awake_mark_ms = steady;
      records_.push_back(std::move(*r));
    }
    remove_leftovers_locked();
    // Audio without a readable record: the dictation is failed again, not orphaned.
    for (const std::string& id : wavs)
      if (!find_locked(id)) rebuild_from_audio_locked(id);
    // list and last_text walk the vector from its end, so they rely on this order. Rebuilt records
    // have seq 0 and go before numbered ones.
    std::stable_sort(records_.begin(), records_.end(), history_older);
    // New records must get a higher seq than those on disk, or they would sort among the old ones
    // at the next start.
    for (const auto& r : records_) next_seq_ = std::max(next_seq_, r.seq + 1);
  }
  changed();
}

void HistoryStore::remove_leftovers_locked() {
  // The folder is the program's alone: anything but a record or its audio is what an ended
  // write left (a temporary file), or a record too damaged to name.
  std::vector<fs::path> left;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!id_of_name(name, WAV_EXT).empty() || !id_of_name(name, RECORD_EXT).empty()) continue;
    std::error_code type;
    if (it->is_regular_file(type)) left.push_back(it->path());
  }
  // Files are removed after the walk, because what a directory iterator shows of entries deleted
  // meanwhile is unspecified. Subfolders were not collected and stay.
  std::lock_guard<std::mutex> disk(*disk_mu_);
  for (const auto& p : left) files_.remove(p);
}

// The start is the file's write time less its length: written at 100000 ms with 2.5 s of audio
// gives 97500. The owner stays empty, so the next account passed to set_owner takes the record
// over. If the record cannot be written it still lives in memory.
void HistoryStore::rebuild_from_audio_locked(const std::string& id) {
  const fs::path wav = wav_path(id);
  const std::string damaged = read_file(record_path(id)).value_or("");
  auto bytes = read_file(wav);
  if (!bytes) return;
  auto seconds = wav_seconds(*bytes);
  if (!seconds) return;  // not our audio: left alone
  std::error_code ec;
  const auto written = fs::last_write_time(wav, ec);
  HistoryRecord r;
  r.id = id;
  r.seconds = *seconds;
  // Written at the end of the recording.
  r.start_ms = ec ? 0 : wall_ms_of(written) - static_cast<std::int64_t>(*seconds * 1000.0);
  r.language = language_in_damaged_record(damaged);  // "" when lost: the default model
  r.state = HistoryState::failed;
  r.error = REBUILT_ERROR;
  r.audio_bytes = static_cast<std::int64_t>(bytes->size());
  r.due_steady_ms = steady_ms_();
  r.awake_mark_ms = r.due_steady_ms;
  try_write_record_locked(r);
  records_.push_back(std::move(r));
}

// Errors are dropped here; a folder that could not be made shows up in the write that follows.
void HistoryStore::ensure_dir_locked() {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  fs::permissions(dir_, DIR_PERMS, fs::perm_options::replace, ec);
}

// Throws when the write fails. The caller must not hold disk_mu_, which is locked here.
void HistoryStore::write_record_locked(const HistoryRecord& r) {
  ensure_dir_locked();
  std::lock_guard<std::mutex> disk(*disk_mu_);
  files_.write(record_path(r.id), json_file_text(history_record_json(r)), true);
}

// Turns a failed write into false and leaves the reason in disk_problem_ for the next changed call
// to tell.
bool HistoryStore::try_write_record_locked(const HistoryRecord& r) {
  try {
    write_record_locked(r);
    return true;
  } catch (const std::exception& e) {
    disk_problem_ = e.what();
    return false;
  }
}

// The audio is written first: if the program ends between the two writes, load can rebuild the
// record from the WAV, but not the audio from a record. False tells the caller that the pair is
// not on disk.
bool HistoryStore::write_both_locked(const HistoryRecord& r, const std::string& wav, bool flush) {
  ensure_dir_locked();
  std::lock_guard<std::mutex> disk(*disk_mu_);
  try {
    files_.write(wav_path(r.id), wav, flush);
  } catch (const std::exception& e) {
    disk_problem_ = e.what();
    return false;
  }
  try {
    files_.write(record_path(r.id), json_file_text(history_record_json(r)), flush);
    return true;
  } catch (const std::exception& e) {
    disk_problem_ = e.what();
  }
  // Audio without its record goes; if even that fails, the next start rebuilds its record.
  files_.remove(wav_path(r.id));
  return false;
}

// The WAV goes first. Ending between the two removals leaves a record with no audio; the other
// order would leave audio that load turns into a failed dictation again.
void HistoryStore::erase_files_locked(const std::string& id) {
  memory_audio_.erase(id);
  std::lock_guard<std::mutex> disk(*disk_mu_);
  files_.remove(wav_path(id));
  files_.remove(record_path(id));
}

// Ignores the owner, unlike visible_locked, so a running dictation can be settled after the
// account has changed. The pointer holds until records_ grows or loses an element.
HistoryRecord* HistoryStore::find_locked(const std::string& id) {
  for (auto& r : records_)
    if (r.id == id) return &r;
  return nullptr;
}

const HistoryRecord* HistoryStore::visible_locked(const std::string& id) const {
  for (const auto& r : records_)
    if (r.id == id && r.owner == owner_) return &r;
  return nullptr;
}

// Looks at the records of all accounts, because the limits are for the whole folder. The ids are
// copies, so erasing from records_ inside the loop does not disturb it.
void HistoryStore::trim_locked(std::int64_t now_ms) {
  for (const std::string& id : history_to_drop(records_, now_ms, limits_)) {
    erase_files_locked(id);
    std::erase_if(records_, [&](const auto& r) { return r.id == id; });
  }
}

std::string HistoryStore::begin(const std::string& language, std::int64_t start_ms, double seconds,
                                const std::string& wav, std::int64_t now_ms) {
  HistoryRecord r;
  bool on_disk = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The salt grows with each call, so two recordings with the same start time get different ids.
    r.id = make_history_id(start_ms, salt_++);
    r.start_ms = start_ms;
    r.language = language;
    r.seconds = seconds;
    r.state = HistoryState::transcribing;
    r.audio_bytes = static_cast<std::int64_t>(wav.size());
    r.seq = next_seq_++;
    r.owner = owner_;
    r.awake_mark_ms = steady_ms_();
    r.due_steady_ms = r.awake_mark_ms;
    // Flushed to the disk off the dictation's path, while the upload runs.
    on_disk = write_both_locked(r, wav, false);
    // Without the files this copy is the one source for a retry; audio looks here before the disk.
    if (!on_disk) memory_audio_[r.id] = wav;
    records_.push_back(r);
    // The new record is still being transcribed, so history_to_drop passes over it however large
    // its audio is.
    trim_locked(now_ms);
  }
  // The thread gets copies of the paths and of disk_mu_, not the store itself. Holding that mutex
  // keeps the store from replacing or removing the files during the flush.
  if (on_disk)
    start_thread("history-flush", [disk_mu = disk_mu_, files = std::vector<fs::path>{
                                                           wav_path(r.id), record_path(r.id)}] {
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
    // The user may have deleted the dictation while it was being transcribed; its text is then not
    // kept.
    if (!r) return;
    r->state = HistoryState::done;
    r->text = text;
    r->error.clear();
    // Set before the write, so that the record on disk no longer claims any audio.
    r->audio_bytes = 0;
    const bool only_in_memory = memory_audio_.erase(id) > 0;
    if (only_in_memory) {
      // Nothing of it on disk: the text may go there now, if the folder takes it.
      if (keep_texts_) try_write_record_locked(*r);
    } else if (keep_texts_) {
      // The record with its text replaces the one that pointed at the audio; then the audio goes.
      // A record that cannot be replaced keeps its audio: the next start transcribes it again.
      if (try_write_record_locked(*r)) {
        std::lock_guard<std::mutex> disk(*disk_mu_);
        files_.remove(wav_path(id));
      }
    } else {
      // Texts are not to be kept: both files go, but the record with its text stays in memory and
      // can be listed and pasted until the program ends.
      erase_files_locked(id);
    }
    trim_locked(now_ms);
  }
  changed();
}

// Works whatever account is set and passes over an unknown id in silence, where remove would
// return false.
void HistoryStore::forget(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!find_locked(id)) return;
    erase_files_locked(id);
    std::erase_if(records_, [&](const auto& r) { return r.id == id; });
  }
  changed();
}

void HistoryStore::failed(const std::string& id, const std::string& error, std::int64_t now_ms,
                          const RetryPolicy& policy) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    HistoryRecord* r = find_locked(id);
    if (!r) return;
    const std::int64_t steady = steady_ms_();
    r->state = HistoryState::failed;
    r->error = error;
    ++r->attempts;
    // Adds the time since the last mark: mark 10000 and now 25000 add 15000 ms. load sets the mark
    // anew, so hours when the program was not running do not count.
    r->awake_ms += std::max<std::int64_t>(0, steady - r->awake_mark_ms);
    r->awake_mark_ms = steady;
    const auto delay = static_cast<std::int64_t>(retry_delay_s(r->attempts, policy) * 1000.0);
    r->next_retry_ms = now_ms + delay;
    // next_retry goes by this value. next_retry_ms is the same moment on the wall clock, which can
    // be moved.
    r->due_steady_ms = steady + delay;
    if (auto mem = memory_audio_.find(id); mem != memory_audio_.end()) {
      // The folder may take it now.
      if (write_both_locked(*r, mem->second, true)) memory_audio_.erase(mem);
    } else {
      try_write_record_locked(*r);
    }
  }
  changed();
}

// Fails every record still being transcribed, so it belongs before the first dictation of a run: a
// live one would be marked failed too. attempts is left as it was, since no failed try was seen.
std::vector<std::string> HistoryStore::recover(std::int64_t now_ms) {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& r : records_) {
      if (r.state != HistoryState::transcribing) continue;
      r.state = HistoryState::failed;
      r.next_retry_ms = now_ms;
      r.due_steady_ms = steady_ms_();
      // Still failed in memory if this fails; the next start tries again.
      try_write_record_locked(r);
      ids.push_back(r.id);
    }
  }
  if (!ids.empty()) changed();
  return ids;
}

void HistoryStore::set_owner(const std::string& owner) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (owner == owner_) return;
    owner_ = owner;
    // An empty owner means no account: records keep the owner they have and just drop out of view.
    if (!owner.empty()) {
      const std::int64_t steady = steady_ms_();
      for (auto& r : records_) {
        if (r.owner.empty()) {
          r.owner = owner;
          // A record whose audio is in memory is not written alone; failed writes both files
          // together when the folder takes them.
          if (!memory_audio_.count(r.id)) try_write_record_locked(r);
        }
        // The account is back: what it left waiting is tried at once.
        if (r.owner == owner && r.state == HistoryState::failed) r.due_steady_ms = steady;
      }
    }
  }
  changed();
}

std::string HistoryStore::owner() const {
  std::lock_guard<std::mutex> lock(mu_);
  return owner_;
}

// Gives the current owner's earliest due record that is still worth a try, or none. The wait is
// never negative: due at 8000 and now 5000 gives 3000, an overdue one gives 0.
std::optional<HistoryStore::NextRetry> HistoryStore::next_retry(const RetryPolicy& policy) const {
  std::lock_guard<std::mutex> lock(mu_);
  const std::int64_t now = steady_ms_();
  const HistoryRecord* next = nullptr;
  for (const auto& r : records_) {
    if (r.owner != owner_) continue;
    // Time since the last failure is added without storing it, so a record can reach its limit
    // while it waits.
    const std::int64_t awake = r.awake_ms + std::max<std::int64_t>(0, now - r.awake_mark_ms);
    if (!retry_alive(r, awake, policy)) continue;
    if (!next || r.due_steady_ms < next->due_steady_ms) next = &r;
  }
  if (!next) return std::nullopt;
  return NextRetry{next->id, std::max<std::int64_t>(0, next->due_steady_ms - now)};
}

// begin appends and load sorts oldest first, so walking backwards gives the newest first.
std::vector<HistoryRecord> HistoryStore::list() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<HistoryRecord> out;
  for (auto it = records_.rbegin(); it != records_.rend(); ++it)
    if (it->owner == owner_) out.push_back(*it);
  return out;
}

// Returns a copy, because a pointer into records_ may be stale as soon as the lock is released.
std::optional<HistoryRecord> HistoryStore::get(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (const HistoryRecord* r = visible_locked(id)) return *r;
  return std::nullopt;
}

// Gives none for a malformed id, a record of another account or a file that cannot be read.
std::optional<std::string> HistoryStore::audio(const std::string& id) const {
  if (!valid_history_id(id)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  if (!visible_locked(id)) return std::nullopt;
  if (auto mem = memory_audio_.find(id); mem != memory_audio_.end()) return mem->second;
  return read_file(wav_path(id));
}

// Newer dictations that failed or came out empty are passed over, so this can be older than the
// last recording.
std::optional<std::string> HistoryStore::last_text() const {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = records_.rbegin(); it != records_.rend(); ++it)
    if (it->owner == owner_ && it->state == HistoryState::done && !it->text.empty())
      return it->text;
  return std::nullopt;
}

// Returns false for another account's record, as for an unknown id. One being transcribed may be
// removed; its later landed or failed call finds nothing and returns.
bool HistoryStore::remove(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!visible_locked(id)) return false;
    erase_files_locked(id);
    std::erase_if(records_, [&](const auto& r) { return r.id == id; });
  }
  changed();
  return true;
}

void HistoryStore::clear() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Files go while the records still hold their ids; the records follow. Other accounts keep
    // theirs.
    for (const auto& r : records_)
      if (r.owner == owner_) erase_files_locked(r.id);
    std::erase_if(records_, [&](const auto& r) { return r.owner == owner_; });
    remove_leftovers_locked();
  }
  changed();
}

// Counts failed records that are no longer retried as well as those waiting or being transcribed.
std::size_t HistoryStore::pending_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](auto& r) {
    return r.owner == owner_ && r.state != HistoryState::done;
  }));
}

}  // namespace tovalen
