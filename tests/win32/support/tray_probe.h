#pragma once
// Whether the shell knows the tray icon of a window: changing its tooltip succeeds only then.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace tovalen::test {

inline bool tray_icon_registered(HWND w, const wchar_t* tooltip = L"probe") {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = w;
  nid.uID = 1;
  nid.uFlags = NIF_TIP;
  wcsncpy(nid.szTip, tooltip, ARRAYSIZE(nid.szTip) - 1);
  return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

}  // namespace tovalen::test
