#pragma once
// UPDATE_URL: the manifest's address, fixed when the program is built.
#include <string>

namespace tovalen {

// The built-in address; a development build takes TOVALEN_UPDATE_URL from the environment
// instead when it is set, so that it can be pointed at a local backend on another port.
std::string default_update_url();

}  // namespace tovalen
