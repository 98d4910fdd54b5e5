#pragma once
// The rules of the update check and the installer hand-off that need no I/O: reading the
// manifest, deciding the notice after an update, the texts of the hand-off's failures.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/json_text.h"
#include "platform/code_signing.h"

namespace tovalen {

// The manifest's path below the backend project's base address (each platform has its own).
inline constexpr const char* MANIFEST_PATH = TOVALEN_MANIFEST_PATH;

// `versionCode` of a manifest: a whole number, a fraction cut toward zero, a text holding a whole
// number; missing, null, false, zero or empty count as 0. Anything else throws
// std::runtime_error.
std::int64_t manifest_version_code(const Json& manifest);
// `url` of a manifest: missing, null or empty give an empty text; a value that is no text throws.
std::string manifest_installer_url(const Json& manifest);
// The body of a manifest answer as a JSON object; throws when it is not one.
Json parse_manifest(const std::string& body);

// `last_version` as the notice after an update sees it: a text as it stands, a whole number in
// decimal, anything else empty.
std::string seen_version_text(const Json& last_version);

struct InstalledNotice {
  bool notify = false;  // the log line, status line and notification
  bool store = false;   // `last_version` becomes the current code
};
InstalledNotice installed_notice(const std::string& current, const std::string& seen);

// The first `n` code points of a text.
std::string first_chars(const std::string& text, std::size_t n);

// The pause after failed download attempt `attempt` (1 to 4).
std::chrono::milliseconds attempt_pause(int attempt);

// The failure of an answer with an error status: "HTTP Error 404: Not Found".
std::string error_status_text(long status, const std::string& reason);

// The failure of a body below the size floor.
std::string too_small_text(std::size_t bytes);

// Empty when the installer may run; otherwise the failure's text.
std::string signature_failure(const SignatureCheck& check, const std::string& publisher);

}  // namespace tovalen
