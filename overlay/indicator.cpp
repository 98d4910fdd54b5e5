#include "overlay/indicator.h"

#include <chrono>

#include "dictation/failure_text.h"
#include "overlay/rec_overlay.h"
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

void Indicator::set_title(const std::string& title) {
  try {
    if (auto t = tray_) t->set_title(title);
  } catch (...) {
  }
}

void Indicator::recording(const std::string& lang) {
  try {
    bar_.show(lang);
  } catch (...) {
  }
  set_title(REC_SYMBOL + rec_label(lang));
}

void Indicator::transcribing(const std::string& lang) {
  try {
    bar_.working(lang);
  } catch (...) {
  }
  set_title(WORK_SYMBOL + work_label(lang));
}

void Indicator::idle() {
  try {
    bar_.hide();
  } catch (...) {
  }
  set_title(IDLE_TITLE);
}

void Indicator::no_microphone(const std::string& lang) {
  try {
    bar_.flash(no_mic_label(lang), NO_MIC_FLASH);
  } catch (...) {
  }
  try {
    std::shared_ptr<TrayIcon> to = tray_;
    if (!to) to = notifier_;
    if (to) to->notify(user_failure_text("no microphone found"), NO_MIC_NOTE_TITLE);
  } catch (...) {
  }
}

}  // namespace tovalen
