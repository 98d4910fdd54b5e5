#pragma once
// The deployment values that a build not packaged for users takes from the environment, so that
// development runs and tests can point it at their own local services. A packaged build keeps
// the values it was built with: nobody can send its PIN and token elsewhere by the environment.
#include <string>

namespace tovalen {

// Whether this program was built as a package for users.
inline constexpr bool PACKAGED_BUILD = TOVALEN_PACKAGED;

// The base address of the account and transcription functions: `env` (TOVALEN_SITE) when it is
// set and not empty and the build is not packaged, else the built-in value.
std::string site_value(const char* env, bool packaged);
// The realtime service's base address: `env` (TOVALEN_SUPABASE_URL) when it is set and not
// empty and the build is not packaged, else `stored` (the settings' supabase_url). The override
// is never written to the settings, so a development run on another port leaves them as they were.
std::string supabase_url_value(const char* env, const std::string& stored, bool packaged);
// The relaunch port: `env` (TOVALEN_IPC_PORT) when it is a port number and the build is not
// packaged, else `built_in`.
int ipc_port_value(const char* env, bool packaged, int built_in);

}  // namespace tovalen
