#include "app/api.h"

namespace tovalen {

void Api::_rec_show(const std::string& lang) {
  indicator.recording(lang);
}

void Api::_rec_working(const std::string& lang) {
  indicator.transcribing(lang);
}

void Api::_rec_no_microphone(const std::string& lang) {
  indicator.no_microphone(lang);
}

void Api::_rec_hide() {
  indicator.idle();
}

}  // namespace tovalen
