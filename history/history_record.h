#pragma once
// The dictation history's pure logic: one record and its JSON form, which records the limits
// drop, and when a failed dictation is tried again. No I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"

namespace tovalen {

// The setting in settings.json: false keeps no texts, only the audio still to be transcribed.
inline constexpr const char* HISTORY_SETTING = "history";

enum class HistoryState { transcribing, failed, done };

struct HistoryRecord {
  std::string id;
  std::int64_t start_ms = 0;  // wall clock, milliseconds since 1970
  std::string language;
  double seconds = 0;  // length of the recording
  HistoryState state = HistoryState::transcribing;
  std::string text;                // done: the transcript
  std::string error;               // failed: the last failure's text
  std::int64_t audio_bytes = 0;    // size of the kept WAV; 0 once it is deleted
  int attempts = 0;                // failed transcriptions so far
  std::int64_t next_retry_ms = 0;  // wall clock; kept for the page and older readers
  // Added fields; a file without them reads as 0 / "".
  std::int64_t seq = 0;       // order of making, whatever the wall clock did; 0 for older files
  std::string owner;          // the account that made it ("" none yet)
  std::int64_t awake_ms = 0;  // monotonic time spent failing, counted while the program ran
  // This process only, never written: when the next try is due and where awake_ms was last
  // brought up to date, both on the store's monotonic clock.
  std::int64_t due_steady_ms = 0;
  std::int64_t awake_mark_ms = 0;
};

struct HistoryLimits {
  std::size_t max_records = 50;
  std::int64_t max_audio_bytes = 200LL * 1000 * 1000;
  std::int64_t keep_failed_ms = 24LL * 3600 * 1000;  // a younger failed one survives the count
};

struct RetryPolicy {
  double first_s = 5;
  double max_s = 300;
  double give_up_s = 24 * 3600;  // time awake spent failing, not the wall clock
  int min_attempts = 10;         // never given up before this many tries
};

const char* history_state_name(HistoryState s);
std::optional<HistoryState> history_state_of(const std::string& name);

// The record file's JSON, and back; a record that lacks an id or a known state is none.
// A record that was still being transcribed when it was written reads back as it was.
Json history_record_json(const HistoryRecord& r);
std::optional<HistoryRecord> history_record_from_json(const Json& j);

// An id is what begin makes: lowercase hexadecimal digits and one dash, nothing a path could
// use to leave the history folder.
std::string make_history_id(std::int64_t start_ms, std::uint32_t salt);
bool valid_history_id(const std::string& id);

// Ids to drop so that at most max_records remain and the kept audio fits max_audio_bytes:
// oldest first; records being transcribed are never dropped; failed ones younger than
// keep_failed_ms only when the audio is still over its limit without them.
std::vector<std::string> history_to_drop(const std::vector<HistoryRecord>& records,
                                         std::int64_t now_ms, const HistoryLimits& limits);

// Pause before the next try after `attempts` failures: first_s, doubling, at most max_s.
double retry_delay_s(int attempts, const RetryPolicy& policy);
// Whether a failed record is still tried again, `awake_ms` being the monotonic time it has spent
// failing: a day awake and at least min_attempts tries end it; a closed laptop does not.
bool retry_alive(const HistoryRecord& r, std::int64_t awake_ms, const RetryPolicy& policy);

// The length in seconds of a PCM WAV file's audio, read from its own header; none when the bytes
// are no such file.
std::optional<double> wav_seconds(std::string_view wav);

// The language a damaged record's text still names ("language": "he" before the damage), or "".
std::string language_in_damaged_record(std::string_view text);

// The owner a record of this account gets ("" when the account has no address).
std::string history_owner_of(const Json& account);

// Older first: by seq, then (older files have none) by start time.
bool history_older(const HistoryRecord& a, const HistoryRecord& b);

}  // namespace tovalen
