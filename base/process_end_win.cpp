#include <windows.h>

#include "base/process_end.h"

namespace tovalen {

// The C runtime here has no quick_exit; ending the process outright runs nothing of ours.
void end_process_now(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace tovalen
