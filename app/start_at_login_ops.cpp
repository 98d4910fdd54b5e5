// The page's switch for start at login: the system's own record (autostart entry, Run key) is
// what counts; the settings remember the user's choice under a key older builds ignore.
#include <exception>
#include <string>

#include "app/api.h"
#include "base/log.h"
#include "platform/start_at_login.h"
#include "platform/system_info.h"

namespace tovalen {

namespace {

constexpr const char* START_AT_LOGIN_SETTING = "start_at_login";

Json failed(const std::string& error) {
  return Json{{"ok", false}, {"error", error}};
}

}  // namespace

Json Api::start_at_login_get() {
  try {
    return Json{{"ok", true}, {"enabled", start_at_login().enabled()}};
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

Json Api::start_at_login_set(const Json& enabled) {
  if (!enabled.is_boolean()) return failed("start_at_login_set takes true or false");
  const bool on = enabled.get<bool>();
  try {
    start_at_login().set(on, system_info().executable_path());
  } catch (const std::exception& e) {
    log("start at login: " + std::string(e.what()));
    return failed(e.what());
  }
  cfg.set(START_AT_LOGIN_SETTING, on);
  cfg.save();
  return Json{{"ok", true}, {"enabled", on}};
}

}  // namespace tovalen
