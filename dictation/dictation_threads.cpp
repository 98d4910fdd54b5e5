// The dictation's threads and what they test before typing running text: whether the shortcut
// is held, and whether running text waits.
#include <utility>

#include "config/settings.h"
#include "dictation/dictation.h"
#include "dictation/recorder.h"
#include "platform/keyboard.h"

namespace tovalen {

Dictation::Dictation(Recorder& recorder, Typist& typist, Transcriber& transcriber,
                     DictationHistory& history, Indicator& indicator, Page& page, Clock& clock,
                     Settings& cfg, const std::atomic<bool>& capturing, DictationLinks links)
    : recorder_(recorder),
      typist_(typist),
      transcriber_(transcriber),
      history_(history),
      indicator_(indicator),
      page_(page),
      clock_(clock),
      cfg_(cfg),
      capturing_(capturing),
      links_(std::move(links)) {}

Dictation::~Dictation() {
  recorder_.rec.on.store(false);
  threads_.join();
}

void Dictation::start_dictation_thread(const std::string& name, std::function<void()> body) {
  // Refused only once this object is being destroyed, after its threads were joined.
  threads_.start(name, std::move(body));
}

bool Dictation::shortcut_held(const std::vector<std::string>& keys) {
  if (keys.empty()) return false;
  try {
    Keyboard& kb = links_.keyboard();
    for (const std::string& k : keys)
      if (!kb.is_down(k)) return false;
    return true;
  } catch (...) {
    return false;
  }
}

bool Dictation::running_text_paused() {
  return capturing_.load() || !cfg_.has_account_token() || _focus_is_ours();
}

}  // namespace tovalen
