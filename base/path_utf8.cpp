#include "base/path_utf8.h"

namespace tovalen {

std::filesystem::path path_of_utf8(std::string_view text) {
  const std::u8string u8(text.begin(), text.end());
  return std::filesystem::path(u8);
}

std::string utf8_of_path(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace tovalen
