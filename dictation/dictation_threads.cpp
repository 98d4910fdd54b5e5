#include "dictation/dictation_threads.h"

#include "app/api.h"
#include "base/threads.h"
#include "platform/keyboard.h"

namespace tovalen {

void start_dictation_thread(Api& api, const std::string& name, std::function<void()> body) {
  // Refused only once the object is being destroyed, after its dictation threads were joined.
  api._dictation_threads.start(name, std::move(body));
}

bool dictation_records(Api& api, std::uint64_t dictation) {
  return api.recorder.records(dictation);
}

bool shortcut_held(Api& api, const std::vector<std::string>& keys) {
  if (keys.empty()) return false;
  try {
    Keyboard& kb = api.keyboard();
    for (const std::string& k : keys)
      if (!kb.is_down(k)) return false;
    return true;
  } catch (...) {
    return false;
  }
}

bool running_text_paused(Api& api) {
  return api.capturing.load() || !api._account_active() || api._focus_is_ours();
}

}  // namespace tovalen
