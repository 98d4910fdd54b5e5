#pragma once
// The dictation languages: each has its own shortcut (settings key "hotkey_<code>"), bar label
// and transcription model; a code outside the table is taken as the first.
#include <array>

namespace tovalen {

inline constexpr std::array<const char*, 3> LANGUAGES = {"yi", "he", "en"};
inline constexpr const char* DEFAULT_LANGUAGE = LANGUAGES[0];

}  // namespace tovalen
