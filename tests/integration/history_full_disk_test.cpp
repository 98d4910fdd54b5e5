// The history on a real small file system (a 64 KiB tmpfs of the test's own) that fills up or
// turns read-only under it: the kernel's own failures, root or not. Nothing orphaned, every
// dictation retryable, the user told once. Skipped where the test may not mount.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "speech/audio.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t NOW = 1766280000000;
constexpr const char* SIZE_OPTION = "size=64k";
constexpr std::uintmax_t PAGE = 4096;
const RetryPolicy POLICY;

// A tmpfs mounted on a fresh folder, unmounted when the object goes.
class SmallDisk {
 public:
  SmallDisk() {
    if (::mount("tmpfs", tmp_.path.c_str(), "tmpfs", 0, SIZE_OPTION) != 0)
      error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (error_.empty()) ::umount2(tmp_.path.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }
  fs::path path() const { return tmp_.path; }
  bool read_only(bool ro) {
    const unsigned long flags = MS_REMOUNT | (ro ? MS_RDONLY : 0);
    return ::mount("tmpfs", tmp_.path.c_str(), "tmpfs", flags, SIZE_OPTION) == 0;
  }
  // Fills the disk until `pages` pages are left.
  void leave_free(std::uintmax_t pages) {
    struct statvfs st {};
    ASSERT_EQ(::statvfs(tmp_.path.c_str(), &st), 0);
    const std::uintmax_t avail = static_cast<std::uintmax_t>(st.f_bavail) * st.f_bsize;
    ASSERT_GT(avail, pages * PAGE);
    std::ofstream(tmp_.path / "filler", std::ios::binary) << std::string(avail - pages * PAGE, 'f');
  }
  void empty_filler() { fs::remove(tmp_.path / "filler"); }

 private:
  test::TempDir tmp_;
  std::string error_;
};

void expect_no_orphan(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".wav") continue;
    fs::path record = it->path();
    record.replace_extension(".json");
    EXPECT_TRUE(fs::exists(record)) << it->path() << " has no record";
  }
}

TEST(HistoryFullDisk, AFullOrReadOnlyFileSystemLosesNoDictation) {
  const std::string wav = _wav_bytes(std::vector<float>(16000, 0.1f));  // 8 pages
  struct Case {
    const char* what;
    std::uintmax_t free_pages;  // 0: read-only instead
    const char* why;
  } cases[] = {
      {"full: not even the audio fits", 2, "No space left on device"},
      {"room for the audio, none for its record", 8, "No space left on device"},
      {"read-only", 0, "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk;
    if (!disk.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const fs::path dir = disk.path() / "history";
    fs::create_directories(dir);
    if (c.free_pages)
      disk.leave_free(c.free_pages);
    else
      ASSERT_TRUE(disk.read_only(true)) << std::strerror(errno);

    std::vector<std::string> told;
    std::string id;
    {
      HistoryStore store(dir);
      store.set_on_disk_error([&](const std::string& why) { told.push_back(why); });
      store.load();
      id = store.begin("yi", NOW, 1, wav, NOW);
      store.failed(id, "Connection refused", NOW, POLICY);
      store.failed(id, "Connection refused", NOW, POLICY);
      ASSERT_EQ(told.size(), 1u);
      EXPECT_NE(told[0].find(c.why), std::string::npos) << told[0];
      expect_no_orphan(dir);
      EXPECT_EQ(store.audio(id), wav) << "kept in memory";
      ASSERT_TRUE(store.next_retry(POLICY));
      EXPECT_EQ(store.next_retry(POLICY)->id, id);

      // Room again: the next failure writes it whole.
      if (c.free_pages)
        disk.empty_filler();
      else
        ASSERT_TRUE(disk.read_only(false)) << std::strerror(errno);
      store.failed(id, "Connection refused", NOW, POLICY);
    }
    HistoryStore next(dir);
    next.load();
    expect_no_orphan(dir);
    ASSERT_TRUE(next.get(id));
    EXPECT_EQ(next.get(id)->state, HistoryState::failed);
    EXPECT_EQ(next.audio(id), wav);
  }
}

}  // namespace
}  // namespace tovalen
