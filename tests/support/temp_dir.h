#pragma once
// Fresh private folders for tests, under the system's temporary folder.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace tovalen::test {

// A new empty folder named after `tag`; the caller removes it.
inline std::filesystem::path fresh_dir(const std::string& tag) {
  constexpr int ATTEMPTS = 100;
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 rng(seed());
  std::uniform_int_distribution<int> pick(0, sizeof LETTERS - 2);
  const auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < ATTEMPTS; ++i) {
    std::string name = "tovalen-" + tag + "-";
    for (int k = 0; k < 6; ++k) name += LETTERS[pick(rng)];
    // create_directory is false when the name is taken: only a folder made here is handed out.
    if (std::filesystem::create_directory(base / name)) {
      std::filesystem::permissions(base / name, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
      return base / name;
    }
  }
  throw std::runtime_error("no fresh folder under " + base.string());
}

// A fresh, empty folder for one test, removed when the object goes.
struct TempDir {
  std::filesystem::path path = fresh_dir("test");
  TempDir() = default;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

}  // namespace tovalen::test
