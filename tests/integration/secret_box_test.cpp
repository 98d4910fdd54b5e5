// The Linux secret box with real keys in private folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "platform/linux/secret_box_openssl.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tovalen {
namespace {

using test::TempDir;

constexpr std::size_t OVERHEAD = 1 + 12 + 16;  // version, nonce, tag

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(SecretBox, RoundTripsAndMakesAPrivateKeyOnFirstUse) {
  TempDir dir;
  const auto key = dir / "data/tovalen/secret.key";
  auto box = make_secret_box_at(key);
  const std::vector<std::string> texts = {"",
                                          "t",
                                          "tok-123",
                                          "\u05e9\u05dc\u05d5\u05dd",
                                          std::string(5000, 'x'),
                                          std::string("a\0b", 3)};
  for (const auto& plain : texts) {
    const std::string blob = box->protect(plain);
    EXPECT_EQ(blob.size(), plain.size() + OVERHEAD);
    EXPECT_EQ(blob[0], '\x01');
    if (plain.size() > 4) {
      EXPECT_EQ(blob.find(plain), std::string::npos);
    }
    EXPECT_EQ(box->unprotect(blob), plain);
    // A fresh box on the same key file opens it too (the key was kept, not just held).
    EXPECT_EQ(make_secret_box_at(key)->unprotect(blob), plain);
  }
  EXPECT_NE(box->protect("same"), box->protect("same"));  // a new nonce every time
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(dir / "data/tovalen"), 0700u);
  EXPECT_EQ(mode_of(dir / "data"), 0700u);
}

TEST(SecretBox, BlobsOfAnotherKeyOrChangedBlobsDoNotOpen) {
  TempDir dir;
  auto mine = make_secret_box_at(dir / "a/secret.key");
  auto theirs = make_secret_box_at(dir / "b/secret.key");
  const std::string blob = mine->protect("tok-123");
  EXPECT_EQ(theirs->unprotect(blob), std::nullopt);

  // One flipped bit anywhere: the version, the nonce, the text, the tag.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::string changed = blob;
    changed[i] ^= 0x01;
    EXPECT_EQ(mine->unprotect(changed), std::nullopt) << "byte " << i;
  }
  EXPECT_EQ(mine->unprotect(blob.substr(0, blob.size() - 1)), std::nullopt);
  EXPECT_EQ(mine->unprotect(blob + "x"), std::nullopt);
  EXPECT_EQ(mine->unprotect(""), std::nullopt);
  EXPECT_EQ(mine->unprotect(std::string(OVERHEAD - 1, '\x01')), std::nullopt);
}

TEST(SecretBox, OpeningWithoutAKeyFailsAndMakesNoKey) {
  TempDir dir;
  auto box = make_secret_box_at(dir / "k/secret.key");
  EXPECT_EQ(box->unprotect(std::string(OVERHEAD + 4, '\x01')), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "k"));
}

TEST(SecretBox, DamagedKeyFileFailsInsteadOfReplacingTheKey) {
  TempDir dir;
  auto good = make_secret_box_at(dir / "secret.key");
  const std::string blob = good->protect("tok");
  std::filesystem::resize_file(dir / "secret.key", 10);
  auto box = make_secret_box_at(dir / "secret.key");
  EXPECT_THROW(box->protect("tok"), std::runtime_error);
  EXPECT_EQ(box->unprotect(blob), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(dir / "secret.key"), 10u);
}

TEST(SecretBox, BoxesStartingTogetherAgreeOnOneKey) {
  TempDir dir;
  constexpr int BOXES = 8;
  std::vector<std::shared_ptr<SecretBox>> boxes;
  for (int i = 0; i < BOXES; ++i) boxes.push_back(make_secret_box_at(dir / "new/secret.key"));
  std::vector<std::string> blobs(BOXES);
  std::vector<std::thread> threads;
  for (int i = 0; i < BOXES; ++i) {
    threads.emplace_back([&, i] { blobs[i] = boxes[i]->protect("tok-" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < BOXES; ++i) {
    for (int j = 0; j < BOXES; ++j) {
      EXPECT_EQ(boxes[j]->unprotect(blobs[i]), "tok-" + std::to_string(i)) << i << " in " << j;
    }
  }
  // No temporary key files are left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "new"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SecretBox, KeyFileFollowsTheUsersDataFolder) {
  test::ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(default_key_file(), "/srv/data/tovalen/secret.key");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);  // put back by `xdg`
  const char* home = std::getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(default_key_file(), std::filesystem::path(home) / ".local/share/tovalen/secret.key");
  }
}

TEST(SecretBox, TheKeyFolderIsMadePrivateWhenSomethingElseMadeItFirst) {
  TempDir dir;
  std::filesystem::create_directories(dir / "data/tovalen");
  std::filesystem::permissions(dir / "data/tovalen", std::filesystem::perms(0755));
  auto box = make_secret_box_at(dir / "data/tovalen/secret.key");
  EXPECT_EQ(box->unprotect(box->protect("tok")), "tok");
  EXPECT_EQ(mode_of(dir / "data/tovalen"), 0700u);
}

// A key others may have read protects nothing: it is not used, and the next protect replaces it.
TEST(SecretBox, AKeyFileOthersCanReachIsRefusedAndReplaced) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& key)> expose;
    bool needs_root;
  };
  const std::vector<Case> cases = {
      {"readable by everyone",
       [](const std::filesystem::path& key) {
         std::filesystem::permissions(key, std::filesystem::perms(0644));
       },
       false},
      {"readable by the group",
       [](const std::filesystem::path& key) {
         std::filesystem::permissions(key, std::filesystem::perms(0640));
       },
       false},
      {"owned by another user",
       [](const std::filesystem::path& key) { ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0); },
       true},
      {"a link to a key elsewhere",
       [](const std::filesystem::path& key) {
         std::filesystem::rename(key, key.parent_path() / "elsewhere.key");
         std::filesystem::create_symlink("elsewhere.key", key);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::getuid() != 0) continue;  // only root can give a file away
    TempDir dir;
    const auto key = dir / "tovalen/secret.key";
    const std::string blob = make_secret_box_at(key)->protect("tok-1");
    c.expose(key);

    EXPECT_EQ(make_secret_box_at(key)->unprotect(blob), std::nullopt);
    auto box = make_secret_box_at(key);
    const std::string fresh = box->protect("tok-2");
    EXPECT_EQ(box->unprotect(fresh), "tok-2");
    EXPECT_EQ(box->unprotect(blob), std::nullopt);  // signed in again, under the new key
    struct stat st {};
    ASSERT_EQ(::lstat(key.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(make_secret_box_at(key)->unprotect(fresh), "tok-2");
  }
}

}  // namespace
}  // namespace tovalen
