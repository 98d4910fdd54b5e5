#pragma once
// The one crossing between UTF-8 text and file-system paths. Text becomes a path, and a path
// becomes text, through these two only: never the narrow code page of std::filesystem::path's
// string() or a const char* constructor, which on Windows mangles a Hebrew user folder.
#include <filesystem>
#include <string>
#include <string_view>

namespace tovalen {

// Where paths are UTF-16 (Windows), malformed UTF-8 throws std::filesystem::filesystem_error.
std::filesystem::path path_of_utf8(std::string_view text);
std::string utf8_of_path(const std::filesystem::path& path);

}  // namespace tovalen
