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

}  // namespace tovalen
