/*
 * Splits an address with WinHttpCrackUrl and copies the pieces into a target that owns its
 * strings, reporting failure as an empty optional instead of an exception.
 */
#include "platform/win32/winhttp_url.h"

#include "base/utf16.h"

namespace tovalen {

std::optional<WinHttpTarget> crack_http_url(const std::string& url) {
  std::wstring wide;
  try {
    wide = utf16_of_utf8(url);
  } catch (...) {
    return std::nullopt;
  }
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into the input instead of a copy, so
  // `wide` must outlive `parts`. The pieces are not null-terminated; their lengths must be used.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
      parts.dwHostNameLength == 0 ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
    return std::nullopt;
  WinHttpTarget t;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.path.empty()) t.path = L"/";
  return t;
}

}  // namespace tovalen
