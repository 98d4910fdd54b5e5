// The backend's release files: which paths answer with what, and the scripted download faults.
#include "backend/release_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using backend::ReleaseFaults;
using backend::ReleaseFiles;

TEST(ReleaseFiles, PathsAndAnswers) {
  test::TempDir dir;
  std::ofstream(dir / "exe-version.json")
      << R"({"versionCode":59,"url":"http://127.0.0.1:9/releases/Setup-59.exe?x=1"})";
  std::ofstream(dir / "Setup-59.exe") << "installer";
  std::ofstream(dir / ".hidden") << "secret";
  const std::string dl = backend::RELEASE_PREFIX;
  struct Case {
    std::string method, path;
    int status;  // 0: not ours
    std::string body;
  } cases[] = {
      {"GET", dl + "exe-version.json", 200,
       R"({"versionCode":59,"url":"http://127.0.0.1:9/releases/Setup-59.exe?x=1"})"},
      {"GET", dl + "Setup-59.exe", 200, "installer"},
      {"GET", "/releases/Setup-59.exe", 200, "installer"},  // where the manifest names it
      {"GET", "/releases/Other.exe", 0, ""},
      {"GET", "/elsewhere", 0, ""},
      {"GET", dl + "missing.exe", 404, "not found"},
      {"GET", dl + ".hidden", 404, "not found"},
      {"GET", dl + "../exe-version.json", 404, "not found"},
      {"GET", dl + "sub/Setup-59.exe", 404, "not found"},
      {"POST", dl + "Setup-59.exe", 405, "method not allowed"},
  };
  ReleaseFiles files(dir.path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const auto a = files.answer(c.method, c.path, {});
    ASSERT_EQ(a.has_value(), c.status != 0);
    if (!a) continue;
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->body, c.body);
  }
  EXPECT_EQ(files.answer("GET", dl + "exe-version.json", {})->content_type, "application/json");
  EXPECT_EQ(files.downloads().size(), 2u);  // the installer twice; the manifest is not counted
}

// A symbolic link in the folder is served only while it stays there; the folder itself may be
// reached through one.
TEST(ReleaseFiles, NoLinkLeadsOutOfTheFolder) {
  test::TempDir top;
  const auto dir = top / "releases";
  std::filesystem::create_directories(dir);
  std::ofstream(top / "secret") << "secret";
  std::ofstream(dir / "Setup-59.exe") << "installer";
  std::filesystem::create_symlink(top / "secret", dir / "absolute.exe");
  std::filesystem::create_symlink("../secret", dir / "relative.exe");
  std::filesystem::create_symlink("Setup-59.exe", dir / "inside.exe");
  std::filesystem::create_directory_symlink(top.path, dir / "folder.exe");
  std::filesystem::create_symlink("missing", dir / "dangling.exe");
  std::filesystem::create_symlink(top / "secret", dir / "exe-version.json");
  std::filesystem::create_directory_symlink(dir, top / "linked");
  const std::string dl = backend::RELEASE_PREFIX;
  const struct {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"absolute.exe", 404, "not found"},     {"relative.exe", 404, "not found"},
      {"folder.exe", 404, "not found"},       {"dangling.exe", 404, "not found"},
      {"exe-version.json", 404, "not found"}, {"inside.exe", 200, "installer"},
      {"Setup-59.exe", 200, "installer"},
  };
  for (const auto& folder : {dir, top / "linked"}) {
    ReleaseFiles files(folder);
    for (const auto& c : cases) {
      SCOPED_TRACE(folder.string() + " " + c.path);
      const auto a = files.answer("GET", dl + c.path, {});
      ASSERT_TRUE(a.has_value());
      EXPECT_EQ(a->status, c.status);
      EXPECT_EQ(a->body, c.body);
    }
    // A manifest that leads out names no installer either.
    EXPECT_FALSE(files.answer("GET", "/secret", {}).has_value());
  }
}

TEST(ReleaseFiles, ScriptedFaultsOfTheDownloads) {
  test::TempDir dir;
  std::ofstream(dir / "Setup.exe") << std::string(1000, 'i');
  ReleaseFiles files(dir.path);
  const std::string path = std::string(backend::RELEASE_PREFIX) + "Setup.exe";
  files.set_faults(
      {2, ReleaseFaults::Failure::unavailable, std::size_t(999), std::chrono::milliseconds(5)});
  for (int n = 0; n < 2; ++n) {
    const auto a = files.answer("GET", path, {{"user-agent", "Quorvik"}});
    EXPECT_EQ(a->status, 503);
    EXPECT_EQ(a->delay.count(), 5);
  }
  const auto cut = files.answer("GET", path, {});
  EXPECT_EQ(cut->status, 200);
  EXPECT_EQ(cut->body, std::string(999, 'i'));
  files.set_faults({1, ReleaseFaults::Failure::reset, std::size_t(1002), {}});
  EXPECT_TRUE(files.answer("GET", path, {})->reset);
  EXPECT_EQ(files.answer("GET", path, {})->body, std::string(1000, 'i') + std::string(2, '\0'));
  const auto seen = files.downloads();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].at("user-agent"), "Quorvik");
}

}  // namespace
}  // namespace tovalen
