#include "base/atomic_file.h"

#include "base/atomic_file_os.h"
#include "base/random_name.h"

namespace tovalen {

namespace {
constexpr const char* TEMP_SUFFIX = ".tmp";
constexpr std::size_t RANDOM_LETTERS = 6;
}  // namespace

std::filesystem::path unique_temp_file_for(const std::filesystem::path& file) {
  std::filesystem::path tmp = file;
  tmp += "." + random_letters(RANDOM_LETTERS) + TEMP_SUFFIX;
  return tmp;
}

bool is_temp_file_for(const std::filesystem::path& file, const std::filesystem::path& candidate) {
  if (candidate.parent_path() != file.parent_path()) return false;
  const std::string name = candidate.filename().string();
  const std::string head = file.filename().string() + ".";
  const std::string tail = TEMP_SUFFIX;
  if (name.size() != head.size() + RANDOM_LETTERS + tail.size()) return false;
  if (name.compare(0, head.size(), head) != 0) return false;
  if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  for (std::size_t i = head.size(); i < head.size() + RANDOM_LETTERS; ++i)
    if (RANDOM_NAME_LETTERS.find(name[i]) == std::string_view::npos) return false;
  return true;
}

void write_file_atomically(const std::filesystem::path& file, const std::string& text,
                           const std::function<void()>& before_rename) {
  atomic_file_os::write_replace(file, text, before_rename, true);
}

void write_file_atomically_unflushed(const std::filesystem::path& file, const std::string& text) {
  atomic_file_os::write_replace(file, text, {}, false);
}

}  // namespace tovalen
