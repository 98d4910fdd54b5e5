#include "update/update_url.h"

#include "base/environment.h"

namespace tovalen {

std::string default_update_url() {
  if (!TOVALEN_PACKAGED) {
    if (auto env = env_var("TOVALEN_UPDATE_URL"); env && !env->empty()) return *env;
  }
  return TOVALEN_UPDATE_URL;
}

}  // namespace tovalen
