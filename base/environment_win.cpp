#include <windows.h>

#include "base/environment.h"
#include "base/utf16.h"

namespace tovalen {

std::optional<std::string> env_var(const std::string& name) {
  try {
    const std::wstring wide = utf16_of_utf8(name);
    const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    if (n >= size) return std::nullopt;  // changed under us: taken as not set
    value.resize(n);
    return utf8_of_utf16(value);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tovalen
