#pragma once
// The Linux secret box: AES-256-GCM under a random per-user key kept in a file of mode 0600.
#include <filesystem>
#include <memory>

#include "platform/secret_box.h"

namespace tovalen {

// The key file of the current user: $XDG_DATA_HOME/tovalen/secret.key, else
// ~/.local/share/tovalen/secret.key.
std::filesystem::path default_key_file();

// A box whose key lives in `key_file`; the key is made there on the first protect.
std::shared_ptr<SecretBox> make_secret_box_at(const std::filesystem::path& key_file);

}  // namespace tovalen
