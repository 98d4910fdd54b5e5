#include "bridge/page.h"

#include <initializer_list>
#include <stdexcept>

#include "base/json_text.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

// A call of the page's function `name`, each argument written as JSON and the arguments parted
// by a comma and a blank; an optional function is looked up first, so a page without it ignores
// the call.
std::string call_script(const char* name, std::initializer_list<Json> args, bool optional) {
  std::string call = std::string("window.") + name + "(";
  const char* sep = "";
  for (const Json& arg : args) {
    call += sep + json_text(arg);
    sep = ", ";
  }
  call += ")";
  return optional ? std::string("window.") + name + " && " + call : call;
}

}  // namespace

void Page::run(const std::string& script) {
  try {
    run_or_throw(script);
  } catch (...) {
  }
}

void Page::run_or_throw(const std::string& script) {
  const std::shared_ptr<WebView> w = window_;
  if (!w) throw std::runtime_error("no main window");
  w->eval(script);
}

void Page::status(const std::string& text) {
  run(call_script("appStatus", {Json(text)}, false));
}

void Page::last(const std::string& text) {
  run(call_script("appLast", {Json(text)}, false));
}

void Page::refresh() {
  run(call_script("appRefresh", {}, false));
}

void Page::history() {
  run(call_script("appHistory", {}, true));
}

void Page::update_available(std::int64_t version_code, const std::string& installer_url) {
  run_or_throw(call_script("appUpdate", {Json(version_code), Json(installer_url)}, true));
}

void Page::update_failed(const std::string& error) {
  run(call_script("appUpdateFailed", {Json(error)}, true));
}

}  // namespace tovalen
