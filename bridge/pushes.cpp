#include "app/api.h"

namespace tovalen {

void Api::_push_status(const std::string& text) {
  page.status(text);
}

void Api::_push_last(const std::string& text) {
  page.last(text);
}

void Api::_push_refresh() {
  page.refresh();
}

}  // namespace tovalen
