// What the program reads of a Windows machine: the installation's MachineGuid, the DNS host
// name, the environment (wide, so any text survives), the executable's full path.
#include <windows.h>

#include <vector>

#include "base/utf16.h"
#include "platform/system_info.h"

namespace tovalen {

namespace {

const wchar_t* const CRYPTOGRAPHY_KEY = L"SOFTWARE\\Microsoft\\Cryptography";
const wchar_t* const MACHINE_GUID = L"MachineGuid";
constexpr DWORD LONG_PATH_MAX = 32768;

class WinSystemInfo final : public SystemInfo {
 public:
  std::string machine_id() override {
    // The 64-bit view: a 32-bit process would otherwise read the redirected WOW6432Node copy.
    wchar_t buf[128];
    DWORD size = sizeof buf;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, CRYPTOGRAPHY_KEY, MACHINE_GUID,
                       RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &size) != ERROR_SUCCESS)
      return {};
    try {
      return utf8_of_utf16(buf);
    } catch (...) {
      return {};
    }
  }

  std::optional<std::string> host_name() override {
    DWORD size = 0;
    ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) return std::nullopt;
    std::wstring name(size, L'\0');
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return std::nullopt;
    name.resize(size);
    try {
      return utf8_of_utf16(name);
    } catch (...) {
      return std::nullopt;
    }
  }

  std::optional<std::string> env(const std::string& name) override {
    try {
      const std::wstring wide = utf16_of_utf8(name);
      ::SetLastError(ERROR_SUCCESS);
      DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
      if (n == 0) {
        // An empty value is set all the same.
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      std::wstring value(n, L'\0');
      n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), n);
      value.resize(n);
      return utf8_of_utf16(value);
    } catch (...) {
      return std::nullopt;
    }
  }

  std::string executable_path() override {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
      const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return {};
      if (n < buf.size()) {
        try {
          return utf8_of_utf16(std::wstring_view(buf.data(), n));
        } catch (...) {
          return {};
        }
      }
      if (buf.size() >= LONG_PATH_MAX) return {};
      buf.resize(buf.size() * 2);
    }
  }
};

}  // namespace

std::shared_ptr<SystemInfo> make_system_info() {
  return std::make_shared<WinSystemInfo>();
}

}  // namespace tovalen
