#include "base/utf16.h"

#include "base/path_utf8.h"

namespace tovalen {

// std::filesystem::path does the conversion the same way on every system, through char8_t.
std::wstring utf16_of_utf8(std::string_view text) {
  return path_of_utf8(text).wstring();
}

std::string utf8_of_utf16(std::wstring_view text) {
  return utf8_of_path(std::filesystem::path(std::wstring(text)));
}

}  // namespace tovalen
