// Opens a file or a web address with the application Windows associates with it.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <stdexcept>

#include "base/utf16.h"
#include "base/win_error.h"
#include "platform/shell.h"

namespace tovalen {

namespace {

class WinShell final : public Shell {
 public:
  void open_file(const std::string& path) override {
    const std::wstring target = utf16_of_utf8(path);
    // Some associations are shell extensions that need COM on the calling thread.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The default verb (null): whatever the association's default action is, "open" or not.
    const auto rc = reinterpret_cast<std::intptr_t>(
        ::ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) ::CoUninitialize();
    // Values up to 32 are errors; the documented ones are Windows error codes.
    if (rc <= 32)
      throw std::runtime_error("cannot open " + path + ": " +
                               win_error_text(static_cast<unsigned long>(rc)));
  }
};

}  // namespace

std::shared_ptr<Shell> make_shell() {
  return std::make_shared<WinShell>();
}

}  // namespace tovalen
