// The history folder's modes: only the user may read the audio and texts kept there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "history/history_store.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

namespace fs = std::filesystem;

TEST(HistoryStorePosix, TheFolderAndItsFilesAreTheOwnersAlone) {
  constexpr std::int64_t NOW = 1766280000000;
  test::TempDir tmp;
  const fs::path dir = tmp / "history";
  HistoryStore store(dir);
  const std::string id = store.begin("yi", NOW - 3000, 2.5, std::string(1000, 'x'), NOW);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& p : {store.wav_path(id), store.record_path(id)})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << p;
  store.landed(id, "hello world", NOW);
  EXPECT_EQ(fs::status(store.record_path(id)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tovalen
