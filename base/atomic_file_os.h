#pragma once
// The operating system's half of the atomic replacement (atomic_file_posix.cpp,
// atomic_file_win.cpp), under the public calls atomic_file.cpp makes of it.
#include <filesystem>
#include <functional>
#include <string>

namespace tovalen::atomic_file_os {

// Writes `text` to a new file named by unique_temp_file_for(file) (created exclusively, another
// name tried if one is taken), flushed to the disk when `flush`, runs `before_rename` and renames
// it over `file`; on failure removes the temporary file and throws.
void write_replace(const std::filesystem::path& file, const std::string& text,
                   const std::function<void()>& before_rename, bool flush);

}  // namespace tovalen::atomic_file_os
