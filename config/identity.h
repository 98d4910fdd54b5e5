#pragma once
// What identifies this device to the account service.
#include <string>

namespace tovalen {

class SystemInfo;

// "M-" and the first 24 hex digits of SHA-256("<machine id>|<login name>"); 26 characters.
std::string get_install_id(SystemInfo& sys);
// The host name cut to 40 characters; "Windows PC" when empty or unknown.
std::string device_label(SystemInfo& sys);

}  // namespace tovalen
