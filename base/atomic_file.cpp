#include "base/atomic_file.h"

#include "base/atomic_file_os.h"

namespace tovalen {

namespace {
constexpr const char* TEMP_SUFFIX = ".tmp";
}  // namespace

std::filesystem::path temp_file_for(const std::filesystem::path& file) {
  std::filesystem::path tmp = file;
  tmp += TEMP_SUFFIX;
  return tmp;
}

void write_file_atomically(const std::filesystem::path& file, const std::string& text,
                           const std::function<void()>& before_rename) {
  atomic_file_os::write_replace(file, text, before_rename, true);
}

void write_file_atomically_unflushed(const std::filesystem::path& file, const std::string& text) {
  atomic_file_os::write_replace(file, text, {}, false);
}

}  // namespace tovalen
