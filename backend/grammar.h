#pragma once
// Phrase lists for the recognizer's grammar: one phrase per line of a text file.
#include <string>
#include <vector>

namespace tovalen::backend {

// Lower case, letters, digits and apostrophes kept, everything else a word break; words joined
// by one space. "Hello, World!" → "hello world".
std::string normalize_phrase(const std::string& text);
// The non-empty normalized lines of a phrases file, without repeats; throws when unreadable.
std::vector<std::string> read_phrases(const std::string& file);
// A JSGF grammar whose one public rule matches exactly one of the phrases (at least one).
std::string jsgf_of(const std::vector<std::string>& phrases);

}  // namespace tovalen::backend
