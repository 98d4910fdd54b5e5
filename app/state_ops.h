#pragma once
// The bridge operations that belong to no other subsystem, and their pure parts.
#include <array>
#include <optional>
#include <string_view>

#include "base/json_text.h"

namespace tovalen {

// Ready-made shortcut combos, offered by the page in this order.
inline constexpr std::array<std::string_view, 11> PRESETS = {
    "alt+v",        "alt+b",        "alt+n",        "ctrl+alt+y",     "ctrl+alt+h",   "ctrl+alt+e",
    "ctrl+shift+y", "ctrl+shift+h", "ctrl+shift+e", "ctrl+alt+space", "win+alt+space"};

inline constexpr int FIT_WIDTH = 560;
inline constexpr int FIT_MIN_HEIGHT = 600;
inline constexpr int FIT_MAX_HEIGHT = 980;
inline constexpr int FIT_CHROME = 52;  // the window's height above the page's content

// The window height for a content height reported by the page: a number cut toward zero, or a
// text holding a whole number. Nothing for anything else.
std::optional<int> fit_height_target(const Json& h);

}  // namespace tovalen
