// The Linux single-instance lock, in the runtime folder and in its fallback under a temporary
// folder when the session has none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/single_instance_linux.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using test::ScopedEnv;
using test::TempDir;

constexpr const char* NAME = "Global\\QuorvikSingleton";
constexpr const char* LOCK_FILE = "QuorvikSingleton.lock";

std::filesystem::path fallback_dir(const TempDir& base) {
  return base / ("tovalen-" + std::to_string(::getuid()));
}

TEST(SingleInstanceLock, TheRuntimeFolderHoldsTheLockForOneCopy) {
  TempDir run;
  ScopedEnv env("XDG_RUNTIME_DIR", run.path.string());
  TempDir base;
  auto first = make_single_instance_in(base.path);
  auto second = make_single_instance_in(base.path);
  EXPECT_TRUE(first->acquire(NAME));
  EXPECT_FALSE(second->acquire(NAME));
  EXPECT_TRUE(std::filesystem::exists(run / LOCK_FILE));
  EXPECT_FALSE(std::filesystem::exists(fallback_dir(base)));
}

TEST(SingleInstanceLock, WithoutARuntimeFolderAPrivateFolderIsMadeAndUsed) {
  ScopedEnv env("XDG_RUNTIME_DIR", "");  // empty counts as unset
  TempDir base;
  const mode_t old_mask = ::umask(0);
  auto first = make_single_instance_in(base.path);
  const bool took = first->acquire(NAME);
  ::umask(old_mask);
  EXPECT_TRUE(took);
  struct stat st {};
  ASSERT_EQ(::lstat(fallback_dir(base).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(fallback_dir(base) / LOCK_FILE));
  EXPECT_FALSE(make_single_instance_in(base.path)->acquire(NAME));
}

TEST(SingleInstanceLock, AFallbackFolderThatIsNotTheUsersOwnIsRefusedAndSaysSo) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& dir)> plant;
    std::string says;
    bool needs_root;
  };
  const std::vector<Case> cases = {
      {"writable by everyone",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directory(dir);
         std::filesystem::permissions(dir, std::filesystem::perms(0777));
       },
       "can be written by others (mode 0777): refused", false},
      {"writable by the group",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directory(dir);
         std::filesystem::permissions(dir, std::filesystem::perms(0770));
       },
       "can be written by others (mode 0770): refused", false},
      {"owned by another user",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directory(dir);
         std::filesystem::permissions(dir, std::filesystem::perms(0700));
         ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
       },
       "belongs to another user (uid 65534): refused", true},
      {"a link to another folder",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directory(dir.parent_path() / "theirs");
         std::filesystem::permissions(dir.parent_path() / "theirs", std::filesystem::perms(0700));
         std::filesystem::create_directory_symlink("theirs", dir);
       },
       "is not a folder: refused", false},
  };
  ScopedEnv env("XDG_RUNTIME_DIR", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::getuid() != 0) continue;  // only root can give a folder away
    TempDir base;
    const auto dir = fallback_dir(base);
    c.plant(dir);
    testing::internal::CaptureStdout();
    auto first = make_single_instance_in(base.path);
    const bool took = first->acquire(NAME);
    const std::string out = testing::internal::GetCapturedStdout();
    // The check cannot run there, and that never keeps the program from starting.
    EXPECT_TRUE(took);
    EXPECT_NE(out.find("single instance: lock folder " + dir.string() + " " + c.says),
              std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(dir / LOCK_FILE));
    EXPECT_FALSE(std::filesystem::exists(base / "theirs" / LOCK_FILE));
  }
}

}  // namespace
}  // namespace tovalen
