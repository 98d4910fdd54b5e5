/*
 * Turns a dictation record into JSON and back, and holds the rules by which records are ordered,
 * dropped, retried and tied to an account. The functions keep no state and take times and limits
 * as arguments, so they need no lock and no order of calls. Reading is forgiving: a damaged field
 * falls back to a default, and just a bad id or state loses the record. Two readers, for WAV
 * headers and for broken record text, supply what is needed to rebuild a record from its audio.
 */
#include "history/history_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/sha256.h"

namespace tovalen {

namespace {

// Longer than what make_history_id can give: at most 16 hex digits, a dash and 8 more, 25
// characters.
constexpr std::size_t MAX_ID_LENGTH = 40;
constexpr std::size_t MAX_LANGUAGE_LENGTH = 8;
// Changing this or OWNER_HEX gives an account a new owner value, and the records already kept
// under the old one no longer match it.
constexpr const char* OWNER_SALT = "tovalen-history-owner:";
constexpr std::size_t OWNER_HEX = 32;
constexpr std::size_t WAV_RIFF_HEADER = 12;  // "RIFF", size, "WAVE"
constexpr std::size_t WAV_CHUNK_HEADER = 8;  // name, size
constexpr std::size_t WAV_FMT_SIZE = 16;
constexpr std::uint32_t WAV_PCM = 1;

struct StateName {
  HistoryState state;
  const char* name;
};
// These names are written to the record files. After a rename, history_state_of finds no state in
// older files and their records are not read.
constexpr StateName STATE_NAMES[] = {{HistoryState::transcribing, "transcribing"},
                                     {HistoryState::failed, "failed"},
                                     {HistoryState::done, "done"}};

// A missing key or a value of the wrong type gives the fallback instead of an exception, so one
// bad field does not cost the whole record.
template <class T>
T member(const Json& j, const char* key, T fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->template get<std::string>() : fallback;
  } else {
    return it->is_number() ? it->template get<T>() : fallback;
  }
}

}  // namespace

const char* history_state_name(HistoryState s) {
  for (const auto& n : STATE_NAMES)
    if (n.state == s) return n.name;
  return "failed";
}

std::optional<HistoryState> history_state_of(const std::string& name) {
  for (const auto& n : STATE_NAMES)
    if (name == n.name) return n.state;
  // A record written while the recording was still going on counts as being transcribed.
  if (name == "recording") return HistoryState::transcribing;
  return std::nullopt;
}

Json history_record_json(const HistoryRecord& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["start_ms"] = r.start_ms;
  j["language"] = r.language;
  j["seconds"] = r.seconds;
  j["state"] = history_state_name(r.state);
  // Text and error are written just for the state they belong to; a record being transcribed
  // carries neither.
  if (r.state == HistoryState::done) j["text"] = r.text;
  if (r.state == HistoryState::failed) j["error"] = r.error;
  j["audio_bytes"] = r.audio_bytes;
  j["attempts"] = r.attempts;
  j["next_retry_ms"] = r.next_retry_ms;
  j["seq"] = r.seq;
  j["owner"] = r.owner;
  j["awake_ms"] = r.awake_ms;
  return j;
}

std::optional<HistoryRecord> history_record_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  HistoryRecord r;
  r.id = member<std::string>(j, "id", "");
  auto state = history_state_of(member<std::string>(j, "state", ""));
  if (!valid_history_id(r.id) || !state) return std::nullopt;
  r.state = *state;
  r.start_ms = member<std::int64_t>(j, "start_ms", 0);
  r.language = member<std::string>(j, "language", "");
  r.seconds = member<double>(j, "seconds", 0.0);
  r.text = member<std::string>(j, "text", "");
  r.error = member<std::string>(j, "error", "");
  // Negative numbers become 0: a negative size would lower the audio total in history_to_drop and
  // hide that the limit is passed.
  r.audio_bytes = std::max<std::int64_t>(0, member<std::int64_t>(j, "audio_bytes", 0));
  r.attempts = std::max(0, member<int>(j, "attempts", 0));
  r.next_retry_ms = member<std::int64_t>(j, "next_retry_ms", 0);
  r.seq = std::max<std::int64_t>(0, member<std::int64_t>(j, "seq", 0));
  r.owner = member<std::string>(j, "owner", "");
  r.awake_ms = std::max<std::int64_t>(0, member<std::int64_t>(j, "awake_ms", 0));
  return r;
}

// Pads both parts with zeros: start 255 and salt 10 give "0000000000ff-0000000a". The salt tells
// apart recordings with the same start time.
std::string make_history_id(std::int64_t start_ms, std::uint32_t salt) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%012llx-%08x", static_cast<unsigned long long>(start_ms), salt);
  return buf;
}

// The store builds file names from ids, so dots, slashes and capitals are refused. "ab-1" passes;
// "ab", "-ab" and "a-b-c" do not.
bool valid_history_id(const std::string& id) {
  if (id.empty() || id.size() > MAX_ID_LENGTH) return false;
  int dashes = 0;
  for (char c : id) {
    if (c == '-') {
      ++dashes;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return dashes == 1 && id.front() != '-' && id.back() != '-';
}

// Works in two passes over pointers into records, sorted oldest first, with count and audio kept
// current by drop. The caller's vector is not changed; erasing is left to the caller.
std::vector<std::string> history_to_drop(const std::vector<HistoryRecord>& records,
                                         std::int64_t now_ms, const HistoryLimits& limits) {
  std::vector<const HistoryRecord*> oldest_first;
  for (const auto& r : records) oldest_first.push_back(&r);
  std::stable_sort(oldest_first.begin(), oldest_first.end(),
                   [](auto* a, auto* b) { return history_older(*a, *b); });

  std::vector<bool> dropped(oldest_first.size(), false);
  std::size_t count = oldest_first.size();
  std::int64_t audio = 0;
  for (auto* r : oldest_first) audio += r->audio_bytes;

  auto young_failed = [&](const HistoryRecord& r) {
    // Age runs from the start of the recording by the wall clock. A start later than now_ms gives
    // a negative age and counts as young.
    return r.state == HistoryState::failed && now_ms - r.start_ms < limits.keep_failed_ms;
  };
  auto drop = [&](std::size_t i) {
    dropped[i] = true;
    --count;
    audio -= oldest_first[i]->audio_bytes;
  };
  // Over the count or the size: the oldest that may go, goes.
  for (std::size_t i = 0; i < oldest_first.size(); ++i) {
    // Skipped records still count. With a limit of 50 and 52 records, the oldest being
    // transcribed, the next two oldest that may go are dropped.
    if (count <= limits.max_records && audio <= limits.max_audio_bytes) break;
    const HistoryRecord& r = *oldest_first[i];
    if (r.state == HistoryState::transcribing || young_failed(r)) continue;
    drop(i);
  }
  // Still over the size: young failed ones too, oldest first.
  for (std::size_t i = 0; i < oldest_first.size() && audio > limits.max_audio_bytes; ++i) {
    const HistoryRecord& r = *oldest_first[i];
    // A record without audio would free nothing here. The total can stay over the limit when what
    // remains is being transcribed.
    if (dropped[i] || r.state == HistoryState::transcribing || r.audio_bytes == 0) continue;
    drop(i);
  }
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < oldest_first.size(); ++i)
    if (dropped[i]) ids.push_back(oldest_first[i]->id);
  return ids;
}

// With the default policy the pauses are 5, 10, 20 seconds and so on; the seventh would be 5 * 64
// = 320 and is cut to 300. The exponent stops at 60 to keep the power finite.
double retry_delay_s(int attempts, const RetryPolicy& policy) {
  if (attempts <= 1) return std::min(policy.first_s, policy.max_s);
  const double d = policy.first_s * std::pow(2.0, std::min(attempts - 1, 60));
  return std::min(d, policy.max_s);
}

// Both limits must be passed to end the retries: by default 3 tries in 30 hours go on, 12 tries in
// 30 hours do not. Without audio there is nothing to send.
bool retry_alive(const HistoryRecord& r, std::int64_t awake_ms, const RetryPolicy& policy) {
  return r.state == HistoryState::failed && r.audio_bytes > 0 &&
         (r.attempts < policy.min_attempts ||
          static_cast<double>(awake_ms) < policy.give_up_s * 1000.0);
}

// Records without a seq hold 0 and so come before numbered ones.
bool history_older(const HistoryRecord& a, const HistoryRecord& b) {
  if (a.seq != b.seq) return a.seq < b.seq;
  return a.start_ms < b.start_ms;
}

// Walks the chunks and divides the data size by the byte rate: 64000 bytes at 32000 per second
// give 2.0. The numbers are little-endian, hence the bytewise reading.
std::optional<double> wav_seconds(std::string_view wav) {
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(wav[at + k]);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at]) |
                                      (static_cast<unsigned char>(wav[at + 1]) << 8));
  };
  if (wav.size() < WAV_RIFF_HEADER || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE")
    return std::nullopt;
  std::uint32_t byte_rate = 0;
  // Chunks after the RIFF header: fmt gives the rate, data the length.
  for (std::size_t at = WAV_RIFF_HEADER; at + WAV_CHUNK_HEADER <= wav.size();) {
    const std::string_view name = wav.substr(at, 4);
    const std::uint32_t size = u32(at + 4);
    const std::size_t body = at + WAV_CHUNK_HEADER;
    if (name == "fmt ") {
      if (size < WAV_FMT_SIZE || body + WAV_FMT_SIZE > wav.size() || u16(body) != WAV_PCM)
        return std::nullopt;
      byte_rate = u32(body + 8);
    } else if (name == "data") {
      // A zero rate means no usable fmt chunk came before the data, and dividing by it must not
      // happen. Data said to run past the end of the file is refused too.
      if (byte_rate == 0 || body + size > wav.size()) return std::nullopt;
      return static_cast<double>(size) / byte_rate;
    }
    // RIFF pads odd chunks to an even length: a body of 5 bytes takes 8 + 5 + 1 = 14.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

// Letters A to Z are lowered first, so the same address in another case gives the same owner.
std::string history_owner_of(const Json& account) {
  auto email = account.find("email");
  if (email == account.end() || !email->is_string() || email->get_ref<const std::string&>().empty())
    return "";
  std::string key = email->get<std::string>();
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The records name their account without spelling out the address.
  return sha256_hex(OWNER_SALT + key).substr(0, OWNER_HEX);
}

// Searches the plain text because the JSON may no longer parse. "he" is returned; "en-US" or a
// value cut off before its closing quote gives "".
std::string language_in_damaged_record(std::string_view text) {
  const std::string_view key = "\"language\"";
  const auto at = text.find(key);
  if (at == text.npos) return "";
  std::size_t i = at + key.size();
  auto skip = [&] {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
      ++i;
  };
  skip();
  if (i >= text.size() || text[i] != ':') return "";
  ++i;
  skip();
  if (i >= text.size() || text[i] != '"') return "";
  const std::size_t start = ++i;
  while (i < text.size() && text[i] >= 'a' && text[i] <= 'z' && i - start < MAX_LANGUAGE_LENGTH)
    ++i;
  if (i >= text.size() || text[i] != '"' || i == start) return "";
  return std::string(text.substr(start, i - start));
}

}  // namespace tovalen
