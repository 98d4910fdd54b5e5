#include "config/deployment.h"

#include <cstdlib>

namespace tovalen {

namespace {
constexpr long PORT_MAX = 65535;
}  // namespace

std::string site_value(const char* env, bool packaged) {
  if (!packaged && env && *env) return env;
  return TOVALEN_SITE;
}

std::string supabase_url_value(const char* env, const std::string& stored, bool packaged) {
  if (!packaged && env && *env) return env;
  return stored;
}

int ipc_port_value(const char* env, bool packaged, int built_in) {
  if (packaged || !env || !*env) return built_in;
  char* end = nullptr;
  const long v = std::strtol(env, &end, 10);
  if (end && *end == '\0' && v > 0 && v <= PORT_MAX) return static_cast<int>(v);
  return built_in;
}

}  // namespace tovalen
