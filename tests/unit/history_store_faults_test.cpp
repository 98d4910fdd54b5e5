// The history on a disk that fails it (full, read-only) and beside records a crash or a bad disk
// damaged: nothing orphaned, every dictation still retryable. And time that jumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "speech/audio.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {
// Named, so that its helpers stay apart from the other history tests compiled in its batch.
namespace store_faults {

namespace fs = std::filesystem;

constexpr std::int64_t NOW = 1766280000000;
constexpr std::int64_t HOUR = 3600LL * 1000;
const RetryPolicy POLICY;

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().string());
  return out;
}

// Every audio file in the folder has its readable record beside it.
void expect_no_orphan(const fs::path& dir) {
  for (const auto& n : names(dir)) {
    if (fs::path(n).extension() != ".wav") continue;
    const fs::path record = dir / (fs::path(n).stem().string() + ".json");
    ASSERT_TRUE(fs::exists(record)) << n << " has no record";
    EXPECT_FALSE(parse_json(test::read_text(record)).is_discarded()) << record;
  }
}

// The real files, but writes of the chosen kinds fail with `why`, and removals fail too when the
// folder is read-only. `healthy` puts the disk right again.
struct FailingDisk {
  std::set<std::string> failing;  // extensions: ".wav", ".json"
  bool removals_fail = false;
  std::string why;
  bool healthy = false;

  HistoryFiles files() {
    HistoryFiles real = real_history_files();
    HistoryFiles f;
    f.write = [this, real](const fs::path& p, const std::string& bytes, bool flush) {
      if (!healthy && failing.count(p.extension().string()))
        throw std::runtime_error("cannot write " + p.filename().string() + ": " + why);
      real.write(p, bytes, flush);
    };
    f.remove = [this, real](const fs::path& p) {
      return !healthy && removals_fail ? false : real.remove(p);
    };
    return f;
  }
};

class HistoryFaultsTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path dir = tmp / "history";
  const std::string wav = _wav_bytes(std::vector<float>(16000, 0.1f));  // one second
};

TEST_F(HistoryFaultsTest, AFailingFolderLosesNoDictationAndLeavesNoAudioWithoutItsRecord) {
  constexpr const char* FULL = "No space left on device";
  constexpr const char* READ_ONLY = "Read-only file system";
  struct Case {
    const char* what;
    std::set<std::string> failing;
    bool removals_fail;
    const char* why;
  } cases[] = {
      {"full: the audio", {".wav"}, false, FULL},
      {"full: the record", {".json"}, false, FULL},
      {"full: both", {".wav", ".json"}, false, FULL},
      {"read-only", {".wav", ".json"}, true, READ_ONLY},
      // The audio went, then the disk turned read-only: it cannot even be taken back.
      {"read-only after the audio", {".json"}, true, READ_ONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    FailingDisk disk{c.failing, c.removals_fail, c.why};
    std::vector<std::string> told;
    std::string failed_one, typed;
    {
      HistoryStore store(dir, {}, disk.files());
      store.set_on_disk_error([&](const std::string& why) { told.push_back(why); });
      store.load();
      failed_one = store.begin("he", NOW, 1, wav, NOW);
      typed = store.begin("yi", NOW + 1, 1, wav, NOW);

      // Told once, with the reason, however many writes fail.
      ASSERT_EQ(told.size(), 1u);
      EXPECT_NE(told[0].find(c.why), std::string::npos) << told[0];

      // The dictation is still there to be retried, from memory.
      store.failed(failed_one, "Connection refused", NOW, POLICY);
      auto r = store.get(failed_one);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->state, HistoryState::failed);
      EXPECT_EQ(store.audio(failed_one), wav);
      const auto next = store.next_retry(POLICY);
      ASSERT_TRUE(next);
      EXPECT_EQ(next->id, failed_one);
      store.landed(typed, "typed words", NOW);
      EXPECT_EQ(store.last_text(), "typed words");
      EXPECT_EQ(told.size(), 1u);
      if (!c.removals_fail) expect_no_orphan(dir);

      // The disk is put right: the next failure writes the kept dictation whole.
      disk.healthy = true;
      store.failed(failed_one, "Connection refused", NOW + 5000, POLICY);
      EXPECT_EQ(test::read_text(store.wav_path(failed_one)), wav);
      EXPECT_EQ(parse_json(test::read_text(store.record_path(failed_one)))["state"], "failed");
    }
    // A new start finds every dictation that still waits, with its audio, and no orphan.
    HistoryStore next(dir);
    next.load();
    expect_no_orphan(dir);
    auto r = next.get(failed_one);
    ASSERT_TRUE(r);
    EXPECT_EQ(next.audio(failed_one), wav);
    EXPECT_EQ(r->state, HistoryState::failed);
    // The typed one is done; only where even its audio could not be removed does that audio
    // come back as a failed dictation, transcribed once more rather than lost.
    if (!c.removals_fail)
      for (const auto& left : next.list())
        if (left.id != failed_one) EXPECT_NE(left.state, HistoryState::failed) << left.id;
  }
}

TEST_F(HistoryFaultsTest, AudioBesideADamagedRecordIsAFailedDictationAgain) {
  struct Case {
    const char* what;
    std::optional<std::string> record;  // none: no record file at all
    std::string language;               // what the rebuilt record names
  } cases[] = {
      {"empty record", "", ""},
      {"truncated record", R"({"id":"00000000abcd-0000002a","language": "he","state":"tra)", "he"},
      {"garbage", std::string("\0\xff\x01junk", 7), ""},
      {"a record of another id", R"({"id":"00000000abcd-0000002b","state":"done"})", ""},
      {"no record", std::nullopt, ""},
  };
  const std::string id = "00000000abcd-0000002a";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    { std::ofstream(dir / (id + ".wav"), std::ios::binary) << wav; }
    if (c.record) std::ofstream(dir / (id + ".json"), std::ios::binary) << *c.record;
    // What ended writes leave: temporary files of a record and of audio.
    { std::ofstream(dir / (id + ".json.tmp")) << "{\"id\""; }
    { std::ofstream(dir / "00000000abce-00000001.wav.tmp") << "RIFF"; }
    const auto written =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::file_clock::to_sys(fs::last_write_time(dir / (id + ".wav")))
                .time_since_epoch())
            .count();

    HistoryStore store(dir);
    store.load();
    auto r = store.get(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, HistoryState::failed);
    EXPECT_DOUBLE_EQ(r->seconds, 1.0);
    EXPECT_EQ(r->language, c.language);
    EXPECT_EQ(r->start_ms, written - 1000) << "the recording ended when its audio was written";
    EXPECT_EQ(r->audio_bytes, static_cast<std::int64_t>(wav.size()));
    EXPECT_FALSE(r->error.empty());
    EXPECT_EQ(store.audio(id), wav);
    const auto next = store.next_retry(POLICY);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, id);
    EXPECT_EQ(next->wait_ms, 0) << "due at once";
    // The record is whole again on disk; the leftovers are gone.
    EXPECT_EQ(names(dir), (std::set<std::string>{id + ".json", id + ".wav"}));
    expect_no_orphan(dir);
    EXPECT_EQ(parse_json(test::read_text(dir / (id + ".json")))["state"], "failed");
  }
}

TEST_F(HistoryFaultsTest, AudioThatIsNoWavIsLeftAloneAndNotShown) {
  fs::create_directories(dir);
  const std::string id = "00000000abcd-0000002a";
  { std::ofstream(dir / (id + ".wav")) << "not audio"; }
  HistoryStore store(dir);
  store.load();
  EXPECT_TRUE(store.list().empty());
  EXPECT_TRUE(fs::exists(dir / (id + ".wav")));
}

TEST_F(HistoryFaultsTest, AClockThatJumpsNeitherReordersNorFreezesNorEndsRetries) {
  std::int64_t steady = 1000;
  HistoryStore store(dir, HistoryLimits{3, 200LL * 1000 * 1000, 24 * HOUR});
  store.set_steady_clock([&] { return steady; });
  store.load();
  // Made while the clock was a day ahead, then put right.
  const std::string ahead = store.begin("yi", NOW + 24 * HOUR, 1, wav, NOW + 24 * HOUR);
  store.landed(ahead, "from the future", NOW + 24 * HOUR);
  const std::string first = store.begin("yi", NOW, 1, wav, NOW);
  store.landed(first, "first", NOW);
  const std::string second = store.begin("yi", NOW + 1000, 1, wav, NOW + 1000);
  store.landed(second, "second", NOW + 1000);
  EXPECT_EQ(store.last_text(), "second") << "paste-last takes the newest dictation";
  const std::string failing = store.begin("yi", NOW + 2000, 1, wav, NOW + 2000);
  // Over the limit the first made goes, not the first real one.
  EXPECT_FALSE(store.get(ahead));
  EXPECT_TRUE(store.get(first));
  ASSERT_EQ(store.list().front().id, failing);

  // Failed while the wall clock was a day ahead: the wait is the back-off, not a day.
  store.failed(failing, "Connection refused", NOW + 24 * HOUR, POLICY);
  auto next = store.next_retry(POLICY);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->wait_ms, 5000);
  steady += 5000;
  EXPECT_EQ(store.next_retry(POLICY)->wait_ms, 0);

  // A weekend with the lid closed: the monotonic clock stood still, the wall clock did not.
  for (int i = 0; i < POLICY.min_attempts; ++i)
    store.failed(failing, "Connection refused", NOW + 72 * HOUR, POLICY);
  EXPECT_TRUE(store.next_retry(POLICY)) << "still tried after time asleep";
  // A day awake and enough tries end it (the try then due fails once more); the record and its
  // audio stay for the page.
  steady += 24 * HOUR;
  store.failed(failing, "Connection refused", NOW + 96 * HOUR, POLICY);
  EXPECT_FALSE(store.next_retry(POLICY));
  EXPECT_EQ(store.audio(failing), wav);

  // The order survives a new start: records keep their sequence.
  HistoryStore again(dir);
  again.load();
  const auto list = again.list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, failing);
  EXPECT_EQ(list[1].id, second);
  EXPECT_EQ(list[2].id, first);
  EXPECT_EQ(again.last_text(), "second");
  EXPECT_GE(list[0].awake_ms, 24 * HOUR) << "time awake is kept in the record";
  EXPECT_FALSE(again.next_retry(POLICY)) << "given up stays given up";
}

TEST_F(HistoryFaultsTest, RecordsAreSeenOnlyByTheirAccount) {
  std::string mine, unowned;
  {
    HistoryStore old(dir);  // a file of an older version: no owner
    old.load();
    unowned = old.begin("yi", NOW, 1, wav, NOW);
    old.failed(unowned, "down", NOW, POLICY);
  }
  HistoryStore store(dir);
  store.load();
  store.set_owner("aaaa");
  ASSERT_TRUE(store.get(unowned)) << "records of no one become the first account's";
  mine = store.begin("yi", NOW + 1, 1, wav, NOW);
  EXPECT_EQ(store.pending_count(), 2u);
  store.set_owner("");
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(store.audio(mine));
  EXPECT_FALSE(store.next_retry(POLICY));
  store.set_owner("bbbb");
  EXPECT_TRUE(store.list().empty());
  EXPECT_FALSE(store.remove(mine));
  store.clear();
  EXPECT_TRUE(fs::exists(store.wav_path(mine))) << "another account's clear leaves them";
  store.set_owner("aaaa");
  EXPECT_EQ(store.list().size(), 2u);
  EXPECT_EQ(parse_json(test::read_text(store.record_path(unowned)))["owner"], "aaaa");
}

}  // namespace store_faults
}  // namespace
}  // namespace tovalen
