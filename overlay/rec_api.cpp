#include <chrono>

#include "app/api.h"
#include "dictation/failure_text.h"
#include "platform/tray_icon.h"

namespace tovalen {

namespace {

constexpr const char* IDLE_TITLE = "Tovalen";
constexpr const char* REC_SYMBOL = "\U0001F534 ";  // red circle and a blank
constexpr const char* WORK_SYMBOL = "\u23F3 ";     // hourglass and a blank
// Long enough to be read at a glance where the user looks while holding the shortcut.
constexpr std::chrono::milliseconds NO_MIC_FLASH{2500};
constexpr const char* NO_MIC_NOTE_TITLE = "Tovalen";

}  // namespace

void Api::_rec_show(const std::string& lang) {
  try {
    overlay.show(lang);
  } catch (...) {
  }
  _set_tray_title(REC_SYMBOL + rec_label(lang));
}

void Api::_rec_working(const std::string& lang) {
  try {
    overlay.working(lang);
  } catch (...) {
  }
  _set_tray_title(WORK_SYMBOL + work_label(lang));
}

void Api::_rec_no_microphone(const std::string& lang) {
  try {
    overlay.flash(no_mic_label(lang), NO_MIC_FLASH);
  } catch (...) {
  }
  try {
    if (auto t = _notifier())
      t->notify(user_failure_text("no microphone found"), NO_MIC_NOTE_TITLE);
  } catch (...) {
  }
}

void Api::_rec_hide() {
  try {
    overlay.hide();
  } catch (...) {
  }
  _set_tray_title(IDLE_TITLE);
}

}  // namespace tovalen
