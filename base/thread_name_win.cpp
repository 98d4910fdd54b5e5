#include <windows.h>

#include "base/thread_name.h"
#include "base/utf16.h"

namespace tovalen {

void name_current_thread(const std::string& name) {
  // SetThreadDescription came with Windows 10 1607: looked up, so older systems just skip it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set_description) return;
  try {
    set_description(::GetCurrentThread(), utf16_of_utf8(name).c_str());
  } catch (...) {
  }
}

}  // namespace tovalen
