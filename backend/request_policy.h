#pragma once
// Which requests the local backend serves at all: only those of our own client. A page in a
// browser sends an Origin header, or a "simple" POST with a text/plain body, or (after DNS
// rebinding) its own host name as Host; each is refused before any service sees it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovalen::backend {

struct RequestHeads {
  std::string_view method;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> host;
  std::optional<std::string_view> content_type;
};

struct PolicyVerdict {
  int status = 0;  // 0: serve it
  std::string error;
};

// `port` is the one the server listens on.
PolicyVerdict check_request_policy(const RequestHeads& r, std::uint16_t port);

}  // namespace tovalen::backend
