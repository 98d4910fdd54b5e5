/*
 * Sorts failure texts into retryable or not by substring search, and words the log line for a
 * retry. The functions share no state, and the retrying itself is left to the caller.
 */
#include "speech/transient.h"

#include <array>
#include <cctype>

namespace tovalen {

namespace {

constexpr std::array<std::string_view, 4> TRANSIENT_EXACT = {"UNEXPECTED_EOF", "EOF occurred",
                                                             "timed out", "Connection"};
constexpr std::array<std::string_view, 2> TRANSIENT_ANY_CASE = {"reset", "ssl"};
constexpr std::size_t DETAIL_CHARS = 60;
// Used here for the log text alone; changing it does not alter how often anything is retried.
constexpr int RETRIES = 2;

// The first n code points of a UTF-8 text (a sequence is never cut in two).
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

}  // namespace

bool is_transient(std::string_view text) {
  // "connection reset" misses "Connection" here but matches "reset" below; "connection refused"
  // matches neither list.
  for (auto word : TRANSIENT_EXACT)
    if (text.find(word) != std::string_view::npos) return true;
  std::string lower(text);
  // The unsigned char cast matters for UTF-8 bytes: tolower is undefined for negative values other
  // than EOF.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto word : TRANSIENT_ANY_CASE)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::string transient_log_text(std::string_view failure_text, int failed_attempt) {
  std::string line = "transcribe: transient net error (";
  line += first_chars(failure_text, DETAIL_CHARS);
  line += ") \u2014 retry " + std::to_string(failed_attempt) + "/" + std::to_string(RETRIES);
  return line;
}

}  // namespace tovalen
