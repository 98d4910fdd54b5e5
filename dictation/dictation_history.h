#pragma once
// What a dictation asks of the history: its audio kept until its text has landed. Each call
// swallows its own failures, so a full disk never costs a dictation: audio the folder cannot take
// is kept in memory.
#include <cstddef>
#include <string>

namespace tovalen {

class DictationHistory {
 public:
  virtual ~DictationHistory() = default;
  // A recording began (the store follows the signed-in account).
  virtual void rec_started() = 0;
  // Keeps a stopped dictation's audio; answers the record's id, "" only when even memory failed.
  virtual std::string begin(const std::string& lang, const std::string& wav,
                            std::size_t samples) = 0;
  virtual void landed(const std::string& id, const std::string& text) = 0;
  virtual void failed(const std::string& id, const std::string& error) = 0;
  // A dictation with nothing to transcribe: its record goes.
  virtual void forget(const std::string& id) = 0;
};

}  // namespace tovalen
