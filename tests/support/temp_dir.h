#pragma once
// Fresh private folders for tests, under the system's temporary folder.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tovalen::test {

// A new empty folder named after `tag`; the caller removes it.
inline std::filesystem::path fresh_dir(const std::string& tag) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / ("tovalen-" + tag + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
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
