#pragma once
// The user's folders of the XDG base-directory rules, read in one place: a variable counts only
// when it holds an absolute path, else the folder under the home (HOME, else the password
// database).
#include <filesystem>
#include <optional>

namespace tovalen {

// The user's home folder; none when neither HOME nor the password database names one.
std::optional<std::filesystem::path> user_home();

// `variable` (XDG_DATA_HOME, XDG_CONFIG_HOME, …) when absolute, else `under_home` in the home;
// none without a home.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* under_home);

}  // namespace tovalen
