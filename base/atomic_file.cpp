#include "base/atomic_file.h"

namespace tovalen {

namespace {
constexpr const char* TEMP_SUFFIX = ".tmp";
}  // namespace

std::filesystem::path temp_file_for(const std::filesystem::path& file) {
  std::filesystem::path tmp = file;
  tmp += TEMP_SUFFIX;
  return tmp;
}

}  // namespace tovalen
