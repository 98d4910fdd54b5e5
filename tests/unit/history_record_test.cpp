#include "history/history_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovalen {
namespace {

constexpr std::int64_t HOUR = 3600LL * 1000;
constexpr std::int64_t RECORD_NOW = 1000 * HOUR;

HistoryRecord rec(const std::string& id, std::int64_t age_ms, HistoryState state,
                  std::int64_t audio = 0) {
  HistoryRecord r;
  r.id = id;
  r.start_ms = RECORD_NOW - age_ms;
  r.state = state;
  r.audio_bytes = audio;
  return r;
}

TEST(HistoryRecord, JsonRoundTripKeepsEveryField) {
  HistoryRecord failed = rec("00000000abcd-0000002a", HOUR, HistoryState::failed, 32044);
  failed.language = "he";
  failed.seconds = 1.25;
  failed.error = "HTTP Error 500: Internal Server Error";
  failed.attempts = 3;
  failed.next_retry_ms = RECORD_NOW + 20000;
  failed.seq = 7;
  failed.owner = "0123abcd";
  failed.awake_ms = 90000;
  HistoryRecord done = rec("00000000abce-0000002b", 0, HistoryState::done);
  done.text = "\u05e9\u05dc\u05d5\u05dd";
  for (const HistoryRecord& r : {failed, done}) {
    SCOPED_TRACE(r.id);
    auto back = history_record_from_json(Json::parse(json_text(history_record_json(r))));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, r.id);
    EXPECT_EQ(back->start_ms, r.start_ms);
    EXPECT_EQ(back->language, r.language);
    EXPECT_DOUBLE_EQ(back->seconds, r.seconds);
    EXPECT_EQ(back->state, r.state);
    EXPECT_EQ(back->text, r.text);
    EXPECT_EQ(back->error, r.error);
    EXPECT_EQ(back->audio_bytes, r.audio_bytes);
    EXPECT_EQ(back->attempts, r.attempts);
    EXPECT_EQ(back->next_retry_ms, r.next_retry_ms);
    EXPECT_EQ(back->seq, r.seq);
    EXPECT_EQ(back->owner, r.owner);
    EXPECT_EQ(back->awake_ms, r.awake_ms);
  }
  // The file names its state in words and keeps the text out of a failed record.
  const Json j = history_record_json(failed);
  EXPECT_EQ(j["state"], "failed");
  EXPECT_FALSE(j.contains("text"));
  EXPECT_EQ(json_text(history_record_json(done)).find("\u05e9"), std::string::npos)
      << "non-ASCII must leave as \\u escapes";
}

TEST(HistoryRecord, UnreadableRecordsAreNone) {
  const char* cases[] = {
      "[]",
      R"({"state":"done"})",
      R"({"id":"00000000abcd-0000002a","state":"lost"})",
      R"({"id":"../settings","state":"done"})",
      R"({"id":"00000000abcd-0000002a"})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(history_record_from_json(Json::parse(c)));
  }
  auto old = history_record_from_json(
      Json::parse(R"({"id":"00000000abcd-0000002a","state":"recording","seconds":"x"})"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->state, HistoryState::transcribing);
  EXPECT_EQ(old->seconds, 0);
  EXPECT_EQ(old->seq, 0) << "a file of an older version has no sequence";
  EXPECT_EQ(old->owner, "");
}

TEST(HistoryRecord, IdsCannotLeaveTheFolder) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {make_history_id(1766280000000, 0xdeadbeef), true},
      {"0-0", true},
      {"", false},
      {"abc", false},
      {"../x-1", false},
      {"a/b-1", false},
      {"ABCD-1", false},
      {"-1", false},
      {"1-", false},
      {"1-2-3", false},
      {std::string(41, 'a'), false},
      {"12.wav-1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_history_id(c.id), c.valid) << c.id;
  EXPECT_NE(make_history_id(5, 1), make_history_id(5, 2));
}

TEST(HistoryRecord, WhatTheLimitsDrop) {
  HistoryLimits small{3, 1000, 24 * HOUR};
  using S = HistoryState;
  struct Case {
    const char* what;
    std::vector<HistoryRecord> records;
    std::vector<std::string> dropped;
  } cases[] = {
      {"within both limits", {rec("a-1", 3, S::done), rec("b-1", 2, S::done)}, {}},
      {"one over the count drops the oldest",
       {rec("b-1", 2, S::done), rec("a-1", 3, S::done), rec("c-1", 1, S::done),
        rec("d-1", 0, S::done)},
       {"a-1"}},
      {"a young failed one stays, the next oldest goes",
       {rec("a-1", 4, S::failed, 10), rec("b-1", 3, S::done), rec("c-1", 2, S::done),
        rec("d-1", 1, S::done)},
       {"b-1"}},
      {"a failed one older than a day goes by the count",
       {rec("a-1", 25 * HOUR, S::failed, 10), rec("b-1", 3, S::done), rec("c-1", 2, S::done),
        rec("d-1", 1, S::done)},
       {"a-1"}},
      {"one being transcribed is never dropped",
       {rec("a-1", 4, S::transcribing, 10), rec("b-1", 3, S::done), rec("c-1", 2, S::done),
        rec("d-1", 1, S::done)},
       {"b-1"}},
      {"over the size: oldest audio first",
       {rec("a-1", 5 * HOUR, S::failed, 600), rec("b-1", 3 * HOUR, S::failed, 600)},
       {"a-1"}},
      {"over the size: old failed ones before young ones",
       {rec("a-1", 2, S::failed, 600), rec("b-1", 30 * HOUR, S::failed, 600)},
       {"b-1"}},
      {"the audio being transcribed stays even over the size",
       {rec("a-1", 2, S::transcribing, 2000), rec("b-1", 1, S::failed, 10)},
       {"b-1"}},
      {"texts without audio do not count against the size",
       {rec("a-1", 3, S::done), rec("b-1", 2, S::failed, 1000)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(history_to_drop(c.records, RECORD_NOW, small), c.dropped);
  }
}

TEST(HistoryRecord, FiftyOneDefaultRecordsDropTheOldest) {
  std::vector<HistoryRecord> records;
  for (int i = 0; i < 51; ++i)
    records.push_back(rec(make_history_id(RECORD_NOW - 100 + i, 0), 100 - i, HistoryState::done));
  EXPECT_EQ(history_to_drop(records, RECORD_NOW, HistoryLimits{}),
            std::vector<std::string>{records[0].id});
  records.pop_back();
  EXPECT_TRUE(history_to_drop(records, RECORD_NOW, HistoryLimits{}).empty());
}

TEST(HistoryRecord, BackOffDoublesFromFiveSecondsToFiveMinutes) {
  const RetryPolicy policy;
  struct Case {
    int attempts;
    double delay;
  } cases[] = {{0, 5},  {1, 5},   {2, 10},  {3, 20},  {4, 40},
               {5, 80}, {6, 160}, {7, 300}, {8, 300}, {1000, 300}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(retry_delay_s(c.attempts, policy), c.delay) << c.attempts;
}

TEST(HistoryRecord, RetriesStopAfterADayAwakeAndEnoughTriesOrWithoutAudio) {
  const RetryPolicy policy;
  auto tried = [](HistoryRecord r, int attempts) {
    r.attempts = attempts;
    return r;
  };
  const HistoryRecord failed = rec("a-1", HOUR, HistoryState::failed, 10);
  // The wall clock plays no part: a record dated a week back (a closed laptop, a clock moved)
  // is alive while it has spent less than a day awake failing.
  const HistoryRecord week_old = rec("a-1", 7 * 24 * HOUR, HistoryState::failed, 10);
  struct Case {
    const char* what;
    HistoryRecord r;
    std::int64_t awake_ms;
    bool alive;
  } cases[] = {
      {"an hour awake", tried(failed, 20), HOUR, true},
      {"dated a week back, an hour awake", tried(week_old, 20), HOUR, true},
      {"just under a day awake", tried(failed, 20), 24 * HOUR - 1, true},
      {"a day awake, enough tries", tried(failed, policy.min_attempts), 24 * HOUR, false},
      {"a day awake, too few tries", tried(failed, policy.min_attempts - 1), 24 * HOUR, true},
      {"no audio left", tried(failed, 1), 0, false},
      {"done", rec("a-1", HOUR, HistoryState::done, 10), 0, false},
      {"being transcribed", rec("a-1", HOUR, HistoryState::transcribing, 10), 0, false},
  };
  cases[5].r.audio_bytes = 0;
  for (const Case& c : cases) EXPECT_EQ(retry_alive(c.r, c.awake_ms, policy), c.alive) << c.what;
}

TEST(HistoryRecord, WavLengthComesFromItsOwnHeader) {
  // 16 kHz mono 16-bit: 32000 bytes a second.
  auto wav = [](std::uint32_t rate, std::uint32_t data_bytes, bool pcm = true) {
    std::string h = "RIFF";
    auto u32 = [&](std::uint32_t v) {
      for (int k = 0; k < 4; ++k) h += static_cast<char>((v >> (8 * k)) & 0xff);
    };
    auto u16 = [&](std::uint32_t v) {
      h += static_cast<char>(v & 0xff);
      h += static_cast<char>((v >> 8) & 0xff);
    };
    u32(36 + data_bytes);
    h += "WAVEfmt ";
    u32(16);
    u16(pcm ? 1 : 3);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    h += "data";
    u32(data_bytes);
    return h + std::string(data_bytes, '\0');
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<double> seconds;
  } cases[] = {
      {"one second", wav(16000, 32000), 1.0},
      {"half a second at 8 kHz", wav(8000, 8000), 0.5},
      {"empty audio", wav(16000, 0), 0.0},
      {"data cut short", wav(16000, 32000).substr(0, 1000), std::nullopt},
      {"not PCM", wav(16000, 320, false), std::nullopt},
      {"no RIFF", "RIFX" + wav(16000, 320).substr(4), std::nullopt},
      {"header only", wav(16000, 0).substr(0, 20), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(wav_seconds(c.bytes), c.seconds) << c.what;
}

TEST(HistoryRecord, ADamagedRecordStillNamesItsLanguage) {
  struct Case {
    const char* text;
    const char* language;
  } cases[] = {
      {R"({"id":"a-1","language":"he","sta)", "he"},
      {"{\r\n  \"language\": \"yi\",\r\n  \"sec", "yi"},
      {R"({"language":"he)", ""},         // cut inside the value
      {R"({"language":"../../x"})", ""},  // not a language
      {R"({"language":5})", ""},
      {R"({"id":"a-1"})", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(language_in_damaged_record(c.text), c.language) << c.text;
}

TEST(HistoryRecord, OwnersNameTheAccountNotItsAddress) {
  const std::string a = history_owner_of(Json{{"email", "Ada@Example.org"}, {"token", "t"}});
  EXPECT_EQ(a, history_owner_of(Json{{"email", "ada@example.org"}})) << "case does not matter";
  EXPECT_NE(a, history_owner_of(Json{{"email", "bob@example.org"}}));
  EXPECT_EQ(a.find("ada"), std::string::npos);
  EXPECT_EQ(history_owner_of(Json::object()), "");
  EXPECT_EQ(history_owner_of(Json{{"email", 5}}), "");
}

TEST(HistoryRecord, OrderIsTheSequenceWhateverTheClockSaid) {
  HistoryRecord older = rec("a-1", 0, HistoryState::done);
  older.seq = 1;
  HistoryRecord newer = rec("a-2", 24 * HOUR, HistoryState::done);  // the clock went back a day
  newer.seq = 2;
  HistoryRecord legacy = rec("a-3", -HOUR, HistoryState::done);  // an older file: no seq
  EXPECT_TRUE(history_older(older, newer));
  EXPECT_FALSE(history_older(newer, older));
  EXPECT_TRUE(history_older(legacy, older)) << "files without a sequence came before";
  // The limits drop by that order too: the record dated ahead is the newest, not the oldest.
  HistoryLimits limits;
  limits.max_records = 1;
  EXPECT_EQ(history_to_drop({newer, older}, RECORD_NOW, limits), std::vector<std::string>{"a-1"});
}

}  // namespace
}  // namespace tovalen
