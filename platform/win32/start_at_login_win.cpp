// Start at login on Windows: the value "Tovalen" of the per-user Run key, the program's quoted
// full path.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "base/utf16.h"
#include "base/win_error.h"
#include "platform/start_at_login.h"

namespace tovalen {

namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* VALUE_NAME = L"Tovalen";

class WinStartAtLogin final : public StartAtLogin {
 public:
  bool enabled() override {
    return ::RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, RRF_RT_REG_SZ, nullptr, nullptr,
                          nullptr) == ERROR_SUCCESS;
  }
  void set(bool on, const std::string& program) override {
    HKEY key = nullptr;
    LONG rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &key, nullptr);
    if (rc != ERROR_SUCCESS)
      throw std::runtime_error("cannot open the Run key: " + win_error_text(rc));
    if (on) {
      const std::wstring command = L"\"" + utf16_of_utf8(program) + L"\"";
      rc = ::RegSetValueExW(key, VALUE_NAME, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
      rc = ::RegDeleteValueW(key, VALUE_NAME);
      if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    }
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
      throw std::runtime_error("cannot change the Run key: " + win_error_text(rc));
  }
};

}  // namespace

std::shared_ptr<StartAtLogin> make_start_at_login() {
  return std::make_shared<WinStartAtLogin>();
}

}  // namespace tovalen
