#pragma once
// The process environment, read in one place (the SystemInfo facility reads through it too).
#include <optional>
#include <string>

namespace tovalen {

// The variable's value as UTF-8; nothing when it is not set.
std::optional<std::string> env_var(const std::string& name);
// Sets the variable for this process and the programs it starts; nothing unsets it. False when
// the system refuses.
bool set_env_var(const std::string& name, const std::optional<std::string>& value);

}  // namespace tovalen
