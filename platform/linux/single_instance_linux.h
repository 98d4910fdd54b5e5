#pragma once
// The Linux single-instance lock: a file lock in the user's runtime folder.
#include <filesystem>
#include <memory>

#include "platform/single_instance.h"

namespace tovalen {

// Without XDG_RUNTIME_DIR the lock lives in "tovalen-<uid>" under `fallback_base` (the system's
// temporary folder for the program), a folder made with mode 0700; one that another user owns
// or that others may write is refused with a log line, and the check then lets the program go
// on.
std::shared_ptr<SingleInstance> make_single_instance_in(const std::filesystem::path& fallback_base);

}  // namespace tovalen
