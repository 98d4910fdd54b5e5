#pragma once
// A folder of our own for files nobody else may change (the installer of an update): made fresh
// for each use, entered by this user alone.
#include <filesystem>
#include <string>

namespace tovalen {

// Makes a new folder "<parent>/<prefix><random letters>" that only this user can enter, and
// checks that it is a real folder of ours. `parent` must be no other user's to rearrange: on
// POSIX owned by us or by root, and sticky when others may write in it (as /tmp is). Throws
// std::runtime_error saying what is wrong.
std::filesystem::path make_private_folder(const std::filesystem::path& parent,
                                          const std::string& prefix);

// Creates `file`, which must not exist yet, never through a link, with nobody else allowed to
// write it meanwhile; writes `bytes`, flushes and closes it. It ends readable by its owner alone,
// and runnable by its owner when `runnable`; no one can write it any more without first changing
// its mode. Throws std::runtime_error with the failing step; a file begun is then removed.
void write_new_file(const std::filesystem::path& file, const std::string& bytes, bool runnable);

}  // namespace tovalen
