#include "app/api.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

// A push is fire and forget: no window yet, a page that lacks the function or has not loaded,
// a window already gone - none of it concerns the caller.
void push(Api& api, const std::string& script) {
  try {
    if (api.window) api.window->eval(script);
  } catch (...) {
  }
}

}  // namespace

void Api::_push_status(const std::string& text) {
  if (!window) return;
  try {
    push(*this, "window.appStatus(" + json_string_literal(text) + ")");
  } catch (...) {
  }
}

void Api::_push_last(const std::string& text) {
  if (!window) return;
  try {
    push(*this, "window.appLast(" + json_string_literal(text) + ")");
  } catch (...) {
  }
}

void Api::_push_refresh() {
  push(*this, "window.appRefresh()");
}

}  // namespace tovalen
