#include "app/api.h"

namespace tovalen {

namespace {

constexpr const char* IDLE_TITLE = "Tovalen";
constexpr const char* REC_SYMBOL = "\U0001F534 ";  // red circle and a blank
constexpr const char* WORK_SYMBOL = "\u23F3 ";     // hourglass and a blank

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

void Api::_rec_hide() {
  try {
    overlay.hide();
  } catch (...) {
  }
  _set_tray_title(IDLE_TITLE);
}

}  // namespace tovalen
