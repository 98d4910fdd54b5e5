// What the dictation run tells the history. Each call swallows its own failures, so a full disk
// never costs a dictation: audio the folder cannot take is kept in memory.
#include <exception>

#include "base/log.h"
#include "history/history.h"
#include "history/history_store.h"
#include "speech/audio.h"

namespace tovalen {

void History::rec_started() {
  start_ms_ = wall_ms();
}

std::string History::begin(const std::string& lang, const std::string& wav, std::size_t samples) {
  try {
    sync_owner();
    store_->set_keep_texts(enabled());
    return store_->begin(lang, start_ms_.load(), static_cast<double>(samples) / SAMPLE_RATE, wav,
                         wall_ms());
  } catch (const std::exception& e) {
    log(std::string("history: cannot keep the audio: ") + e.what());
    return "";
  }
}

void History::landed(const std::string& id, const std::string& text) {
  if (id.empty()) return;
  try {
    store_->set_keep_texts(enabled());
    store_->landed(id, text, wall_ms());
  } catch (const std::exception& e) {
    log(std::string("history: ") + e.what());
  }
}

void History::failed(const std::string& id, const std::string& error) {
  if (id.empty()) return;
  try {
    store_->failed(id, error, wall_ms(), retry_policy());
  } catch (const std::exception& e) {
    log(std::string("history: ") + e.what());
  }
  wake_retry();
}

void History::forget(const std::string& id) {
  if (id.empty()) return;
  try {
    store_->forget(id);
  } catch (...) {
  }
}

}  // namespace tovalen
