#pragma once
// Which failures of a transcription request are worth another attempt, read from their text.
#include <string>
#include <string_view>

namespace tovalen {

// True when the text contains "UNEXPECTED_EOF", "EOF occurred", "timed out" or "Connection"
// (case-sensitive), or "reset" or "ssl" in any case.
bool is_transient(std::string_view failure_text);

// "transcribe: transient net error ({first 60 characters}) — retry {n}/2"
std::string transient_log_text(std::string_view failure_text, int failed_attempt);

}  // namespace tovalen
