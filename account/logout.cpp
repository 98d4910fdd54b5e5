// The page's sign-out: logout() or logout({"delete_history": true}). The history stays the
// account's: hidden until the same account signs in again, never shown to another. Deleting it
// is the user's explicit choice; history_pending() gives the page the count of recordings still
// waiting for their text, to name in that choice.
#include "account/account.h"
#include "config/settings.h"

namespace tovalen {

Json Account::logout(const Json& options) {
  if (!options.is_null() && !options.is_object())
    return Json{{"ok", false}, {"error", "logout takes an object of options"}};
  const Json erase =
      options.is_object() ? options.value("delete_history", Json(false)) : Json(false);
  if (!erase.is_boolean())
    return Json{{"ok", false}, {"error", "delete_history takes true or false"}};
  if (erase.get<bool>()) {
    // What is deleted is the signed-in account's history, whatever the store showed before.
    hooks_.history_follow();
    hooks_.history_delete();
  }
  cfg_.set("account", Json::object());
  cfg_.save();
  hooks_.history_follow();
  return Json{{"ok", true}};
}

}  // namespace tovalen
