/*
 * Fills in a window class for the running executable and registers it; a repeat registration fails
 * and leaves the earlier class in place.
 */
#include "platform/win32/window_class.h"

namespace tovalen {

HINSTANCE register_window_class(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
  return wc.hInstance;
}

}  // namespace tovalen
