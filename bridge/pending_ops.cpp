// Operations whose subsystems have not landed yet. Each answers that it is not available, so
// the page gets a clear answer instead of a missing operation. Each block goes away on its own
// when its real definition arrives.
#include "app/api.h"

namespace tovalen {

namespace {
Json not_available() {
  return Json{{"ok", false}, {"error", "not available yet"}};
}
}  // namespace

// ---- do_update ------------------------------------------------------------------------------
Json Api::do_update() {
  return not_available();
}

// ---- account_lookup -------------------------------------------------------------------------
Json Api::account_lookup(const Json&) {
  return not_available();
}

// ---- account_register -----------------------------------------------------------------------
Json Api::account_register(const Json&, const Json&, const Json&, const Json&) {
  return not_available();
}

// ---- account_login --------------------------------------------------------------------------
Json Api::account_login(const Json&, const Json&) {
  return not_available();
}

// ---- account_reset_send ---------------------------------------------------------------------
Json Api::account_reset_send(const Json&) {
  return not_available();
}

// ---- account_reset_confirm ------------------------------------------------------------------
Json Api::account_reset_confirm(const Json&, const Json&, const Json&) {
  return not_available();
}

// ---- logout ---------------------------------------------------------------------------------
Json Api::logout() {
  return not_available();
}

// ---- _reauth --------------------------------------------------------------------------------
void Api::_reauth() {}

// ---- record_hotkey --------------------------------------------------------------------------
Json Api::record_hotkey() {
  return not_available();
}

// ---- set_hotkey -----------------------------------------------------------------------------
Json Api::set_hotkey(const Json&, const Json&) {
  return not_available();
}

// ---- hotkey_busy ----------------------------------------------------------------------------
bool Api::hotkey_busy(const std::string&) {
  return false;
}

}  // namespace tovalen
