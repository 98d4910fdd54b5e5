// Opens a file or a web address with the application Windows associates with it.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "base/utf16.h"
#include "base/win_error.h"
#include "platform/shell.h"

namespace tovalen {

namespace {

// ShellExecuteW's own codes that are not Windows error codes; the others (2, 3, 5, 8, 11) are.
const std::pair<std::intptr_t, const char*> SHELL_EXECUTE_TEXTS[] = {
    {0, "out of memory or resources"},
    {SE_ERR_SHARE, "a sharing violation occurred"},
    {SE_ERR_ASSOCINCOMPLETE, "the file's association is incomplete"},
    {SE_ERR_DDETIMEOUT, "the application did not answer in time"},
    {SE_ERR_DDEFAIL, "the application failed to take the file"},
    {SE_ERR_DDEBUSY, "the application is busy"},
    {SE_ERR_NOASSOC, "no application is associated with this type of file"},
    {SE_ERR_DLLNOTFOUND, "a library the application needs was not found"},
};

std::string shell_execute_text(std::intptr_t rc) {
  for (const auto& [code, text] : SHELL_EXECUTE_TEXTS)
    if (code == rc) return text;
  return win_error_text(static_cast<unsigned long>(rc));
}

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
    if (rc <= 32) throw std::runtime_error("cannot open " + path + ": " + shell_execute_text(rc));
  }
};

}  // namespace

std::shared_ptr<Shell> make_shell() {
  return std::make_shared<WinShell>();
}

}  // namespace tovalen
