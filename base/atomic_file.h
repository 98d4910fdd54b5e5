#pragma once
// Replacing a file so that readers only ever see the old whole text or the new whole text.
#include <filesystem>
#include <functional>
#include <string>

namespace tovalen {

// A fresh name for a temporary file beside `file`: "<file>.<six random letters and digits>.tmp",
// so nobody can place a file or a link where the next write will go.
std::filesystem::path unique_temp_file_for(const std::filesystem::path& file);
// Whether `candidate` is a name that unique_temp_file_for(file) can give.
bool is_temp_file_for(const std::filesystem::path& file, const std::filesystem::path& candidate);

// Writes `text` to a new temporary file in the same folder (created exclusively under a name of
// its own, never through a link), flushes it to the disk and renames it over `file`, which is
// then readable and writable by its owner alone (mode 0600). `before_rename` runs once the
// temporary file is complete (tests use it to stop the process at that point). Throws
// std::runtime_error with the failing step on failure; the temporary file is then removed and
// `file` is left as it was.
void write_file_atomically(const std::filesystem::path& file, const std::string& text,
                           const std::function<void()>& before_rename = {});

// The same, but the flush to the disk is left to the caller (flush_to_disk later, off a
// latency-bound path): a killed process still leaves the old or the new whole text, and only a
// power cut before the flush can lose the new one.
void write_file_atomically_unflushed(const std::filesystem::path& file, const std::string& text);
// Flushes a file and its folder entry to the disk; a failure costs only the durability.
void flush_to_disk(const std::filesystem::path& file);

}  // namespace tovalen
