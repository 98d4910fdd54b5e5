// settings.json saves on POSIX: a save killed half-way leaves the old file whole, and the saved
// file is readable by its owner only, whatever the umask or a file left behind allowed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <vector>

#include "base/atomic_file.h"
#include "config/settings.h"
#include "tests/fakes/fake_secret_box.h"
#include "tests/support/read_text.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/child_process.h"

namespace tovalen {
namespace {

using test::read_text;
using test::TempDir;

// The temporary files of `file` left in its folder.
std::vector<std::filesystem::path> leftovers(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
    if (is_temp_file_for(file, e.path())) out.push_back(e.path());
  return out;
}

const test::ChildRole interrupted_save("save-interrupted", [](const std::filesystem::path& dir) {
  FakeSecretBox box;
  Json rec = load_cfg(dir / "settings.json", box);
  rec["hotkey_yi"] = "ctrl+f12";
  // The process dies between writing the temporary file and putting it in place.
  write_file_atomically(dir / "settings.json", settings_text(rec, box),
                        [] { std::raise(SIGKILL); });
});

TEST(SettingsFile, SaveKilledAfterTheTemporaryFileLeavesTheOldFileWhole) {
  TempDir dir;
  FakeSecretBox box;
  Json old = DEFAULTS();
  old["account"] = {{"email", "e@x.example"}, {"token", "tok-1"}};
  save_cfg(old, dir / "settings.json", box);
  const std::string before = read_text(dir / "settings.json");

  const auto r = test::run_child("save-interrupted", dir.path);
  ASSERT_TRUE(r.killed_by(SIGKILL)) << r.status << r.err;

  EXPECT_EQ(read_text(dir / "settings.json"), before);
  // The new text was complete in the temporary file; only the rename was missing.
  const auto left = leftovers(dir / "settings.json");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(read_text(left[0]).find("ctrl+f12"), std::string::npos);
  const Json loaded = load_cfg(dir / "settings.json", box);
  EXPECT_EQ(loaded["hotkey_yi"], "ctrl+alt+y");
  EXPECT_EQ(loaded["account"]["token"], "tok-1");

  // The next save writes a temporary file of its own and puts it in place; the killed one's
  // leftover is never read back.
  Json next = loaded;
  next["hotkey_yi"] = "ctrl+f11";
  save_cfg(next, dir / "settings.json", box);
  EXPECT_EQ(load_cfg(dir / "settings.json", box)["hotkey_yi"], "ctrl+f11");
  EXPECT_EQ(leftovers(dir / "settings.json"), left);
}

TEST(SettingsFile, TheSavedFileIsTheUsersAlone) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& file)> before;
  };
  const std::vector<Case> cases = {
      {"no file yet", [](const std::filesystem::path&) {}},
      {"a file others could read",
       [](const std::filesystem::path& file) {
         std::ofstream(file, std::ios::binary) << "{}";
         std::filesystem::permissions(file, std::filesystem::perms(0666));
       }},
      {"the old temporary name taken by a file others could write",
       [](const std::filesystem::path& file) {
         auto planted = file;
         planted += ".tmp";
         std::ofstream(planted, std::ios::binary) << "half";
         std::filesystem::permissions(planted, std::filesystem::perms(0666));
       }},
      {"the old temporary name a link to a file elsewhere",
       [](const std::filesystem::path& file) {
         std::ofstream(file.parent_path() / "elsewhere", std::ios::binary) << "half";
         auto planted = file;
         planted += ".tmp";
         std::filesystem::create_symlink(file.parent_path() / "elsewhere", planted);
       }},
  };
  const mode_t old_mask = ::umask(0);  // no help from the umask
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FakeSecretBox box;
    const auto file = dir / "settings.json";
    c.before(file);
    Json rec = DEFAULTS();
    rec["account"] = {{"email", "e@x.example"}, {"token", "tok-1"}};
    save_cfg(rec, file, box);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_cfg(file, box)["account"]["token"], "tok-1");
    EXPECT_TRUE(leftovers(file).empty());
    // Nothing of the saved text reached a file that was there before.
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
      if (e.path() != file) EXPECT_EQ(read_text(e.path()), "half") << e.path();
  }
  ::umask(old_mask);
}

}  // namespace
}  // namespace tovalen
