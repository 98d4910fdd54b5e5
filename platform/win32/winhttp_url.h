#pragma once
// An http:// or https:// address cracked into what WinHTTP's connect and request calls take.
#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>

namespace tovalen {

struct WinHttpTarget {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query, "/" at least
};

// Nothing when the address is not UTF-8, not http(s) or has no host.
std::optional<WinHttpTarget> crack_http_url(const std::string& url);

}  // namespace tovalen
