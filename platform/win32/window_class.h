#pragma once
// The window classes of our own windows (the bar, the tray icon's hidden window, test windows).
#include <windows.h>

namespace tovalen {

// Registers the class `name` with `proc` in this module; a class an earlier window of the same
// kind registered is as good. Answers the module, for CreateWindowExW.
HINSTANCE register_window_class(const wchar_t* name, WNDPROC proc);

}  // namespace tovalen
