#pragma once
// What view_logs hands the page when the log cannot be opened in its application.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovalen {

inline constexpr std::size_t LOG_TAIL_CHARS = 12000;

// The file's bytes read as UTF-8 text (invalid sequences become U+FFFD), CR LF and lone CR
// read as single line breaks, cut to its last `max_chars` code points.
std::string log_text_tail(std::string_view raw, std::size_t max_chars = LOG_TAIL_CHARS);

}  // namespace tovalen
