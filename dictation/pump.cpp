// The per-dictation pump. With no live stream to engage it hands the dictation to interim
// transcription at once.
#include <string>

#include "app/api.h"
#include "dictation/dictation_threads.h"

namespace tovalen {

void Api::_pump(const std::string& lang, std::uint64_t dictation) {
  start_dictation_thread(*this, "interim", [this, lang, dictation] { _stream(lang, dictation); });
}

}  // namespace tovalen
