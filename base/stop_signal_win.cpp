// Stop requests on Windows: Ctrl+C, Ctrl+Break, the console closing, the user logging off and
// the system shutting down.
#include <windows.h>

#include <atomic>

#include "base/stop_signal.h"
#include "base/threads.h"

namespace tovalen {

namespace {

HANDLE wake = nullptr;  // set by the handler, waited for by the stop thread
std::atomic<bool> requested{false};

BOOL WINAPI on_console_event(DWORD) {
  // A second request takes the default course: the process ends at once.
  if (requested.exchange(true)) return FALSE;
  ::SetEvent(wake);
  return TRUE;
}

}  // namespace

void on_stop_request(std::function<void()> on_stop) {
  wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake) return;  // the default handling stays: the process just ends
  start_thread("stop-request", [on_stop = std::move(on_stop)] {
    ::WaitForSingleObject(wake, INFINITE);
    on_stop();
  });
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace tovalen
