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

bool set_env_var(const std::string& name, const std::optional<std::string>& value) {
  try {
    const std::wstring wide = utf16_of_utf8(name);
    if (!value) return ::SetEnvironmentVariableW(wide.c_str(), nullptr) != 0;
    return ::SetEnvironmentVariableW(wide.c_str(), utf16_of_utf8(*value).c_str()) != 0;
  } catch (...) {
    return false;
  }
}

}  // namespace tovalen
