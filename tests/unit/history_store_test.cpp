#include "history/history_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/deep_json.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t NOW = 1766280000000;
const RetryPolicy POLICY;

// Every file name in the folder, sorted, and whether any of them holds `needle`.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
bool any_file_holds(const fs::path& dir, const std::string& needle) {
  for (const auto& n : names(dir))
    if (test::read_text(dir / n).find(needle) != std::string::npos) return true;
  return false;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path dir = tmp / "history";
  const std::string wav = std::string("RIFF\0\x01\x02\xff", 8) + std::string(1000, 'x');
};

TEST_F(HistoryStoreTest, KeepsTheAudioUntilTheTextLands) {
  HistoryStore store(dir);
  const std::string id = store.begin("yi", NOW - 3000, 2.5, wav, NOW);
  EXPECT_EQ(test::read_text(store.wav_path(id)), wav);
  Json rec = Json::parse(test::read_text(store.record_path(id)));
  EXPECT_EQ(rec["state"], "transcribing");
  EXPECT_EQ(rec["language"], "yi");
  EXPECT_EQ(rec["start_ms"], NOW - 3000);

  store.landed(id, "hello world", NOW);
  EXPECT_FALSE(fs::exists(store.wav_path(id)));
  rec = Json::parse(test::read_text(store.record_path(id)));
  EXPECT_EQ(rec["state"], "done");
  EXPECT_EQ(rec["text"], "hello world");
  EXPECT_EQ(store.last_text(), "hello world");
  EXPECT_EQ(names(dir), std::vector<std::string>{id + ".json"}) << "no temporary file left";
}

TEST_F(HistoryStoreTest, AFailureKeepsTheAudioAndBacksOff) {
  HistoryStore store(dir);
  const std::string id = store.begin("he", NOW, 1, wav, NOW);
  store.failed(id, "Connection refused", NOW, POLICY);
  store.failed(id, "HTTP Error 500: Internal Server Error", NOW + 5000, POLICY);
  EXPECT_EQ(store.audio(id), wav);
  auto r = store.get(id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, HistoryState::failed);
  EXPECT_EQ(r->error, "HTTP Error 500: Internal Server Error");
  EXPECT_EQ(r->attempts, 2);
  EXPECT_EQ(r->next_retry_ms, NOW + 5000 + 10000);
  const Json rec = Json::parse(test::read_text(store.record_path(id)));
  EXPECT_EQ(rec["state"], "failed");
  EXPECT_EQ(rec["error"], "HTTP Error 500: Internal Server Error");
}

TEST_F(HistoryStoreTest, WithoutHistoryNoTextReachesTheDisk) {
  HistoryStore store(dir);
  store.set_keep_texts(false);
  const std::string kept = store.begin("yi", NOW, 1, wav, NOW);
  store.failed(kept, "timed out", NOW, POLICY);
  const std::string typed = store.begin("yi", NOW + 1, 1, wav, NOW);
  store.landed(typed, "secret words", NOW);
  EXPECT_FALSE(any_file_holds(dir, "secret words"));
  EXPECT_EQ(names(dir), (std::vector<std::string>{kept + ".json", kept + ".wav"}));
  // A failed one retried later with the setting off leaves nothing either.
  store.landed(kept, "more secret words", NOW);
  EXPECT_TRUE(names(dir).empty());
}

TEST_F(HistoryStoreTest, ANewStartFindsWhatADeadProgramLeft) {
  std::string unfinished, done, failed;
  {
    HistoryStore store(dir);
    unfinished = store.begin("en", NOW, 1, wav, NOW);
    done = store.begin("yi", NOW + 1, 1, wav, NOW);
    store.landed(done, "typed", NOW);
    failed = store.begin("he", NOW + 2, 1, wav, NOW);
    store.failed(failed, "timed out", NOW, POLICY);
  }
  // Leftovers of a write cut short are no records.
  { std::ofstream(dir / "00000000abcd-00000001.json.tmp") << "{"; }
  { std::ofstream(dir / "garbage.json") << "not json"; }
  // Nor is one nested past the reader's limit.
  {
    std::ofstream(dir / "00000000abce-00000002.json")
        << R"({"id":"00000000abce-00000002","lang":"en","x":)"
        << test::nested_objects(test::HOSTILE_DEPTH) << "}";
  }

  HistoryStore store(dir);
  store.load();
  auto list = store.list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, failed);  // newest first
  EXPECT_EQ(list[2].id, unfinished);
  EXPECT_EQ(list[2].state, HistoryState::transcribing);
  EXPECT_EQ(list[2].audio_bytes, static_cast<std::int64_t>(wav.size()));

  EXPECT_EQ(store.recover(NOW + 60000), std::vector<std::string>{unfinished});
  auto r = store.get(unfinished);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, HistoryState::failed);
  EXPECT_EQ(r->next_retry_ms, NOW + 60000);
  EXPECT_EQ(Json::parse(test::read_text(store.record_path(unfinished)))["state"], "failed");
  EXPECT_EQ(store.audio(unfinished), wav);
}

TEST_F(HistoryStoreTest, LimitsTrimOnDisk) {
  HistoryStore store(dir, HistoryLimits{50, 2500, 24LL * 3600 * 1000});
  std::vector<std::string> ids;
  for (int i = 0; i < 51; ++i) {
    ids.push_back(store.begin("yi", NOW + i, 1, "w", NOW + i));
    store.landed(ids.back(), "t" + std::to_string(i), NOW + i);
  }
  EXPECT_EQ(store.list().size(), 50u);
  EXPECT_FALSE(store.get(ids[0]));
  EXPECT_FALSE(fs::exists(store.record_path(ids[0])));
  EXPECT_TRUE(store.get(ids[1]));

  // Three failed recordings of 1008 bytes: over 2500, the oldest goes, young or not.
  std::vector<std::string> audio;
  for (int i = 0; i < 3; ++i) {
    audio.push_back(store.begin("yi", NOW + 100 + i, 1, wav, NOW + 100));
    store.failed(audio.back(), "down", NOW + 100, POLICY);
  }
  EXPECT_FALSE(store.get(audio[0]));
  EXPECT_FALSE(fs::exists(store.wav_path(audio[0])));
  EXPECT_TRUE(store.audio(audio[1]));
  EXPECT_TRUE(store.audio(audio[2]));
}

TEST_F(HistoryStoreTest, RemoveAndClear) {
  HistoryStore store(dir);
  int changes = 0;
  store.set_on_change([&] { ++changes; });
  const std::string a = store.begin("yi", NOW, 1, wav, NOW);
  const std::string b = store.begin("yi", NOW + 1, 1, wav, NOW);
  EXPECT_TRUE(store.remove(a));
  EXPECT_FALSE(store.remove(a));
  EXPECT_EQ(names(dir), (std::vector<std::string>{b + ".json", b + ".wav"}));
  { std::ofstream(dir / (b + ".wav.tmp")) << "half"; }
  store.clear();
  EXPECT_TRUE(store.list().empty());
  EXPECT_TRUE(names(dir).empty());
  EXPECT_EQ(changes, 4);
  EXPECT_FALSE(store.audio("../../etc/passwd"));
}

}  // namespace
}  // namespace tovalen
