#pragma once
// Ending the process while background threads may still use what main owns: no destructors, no
// exit handlers. Flush what must be kept first.
namespace tovalen {

[[noreturn]] void end_process_now(int code);

}  // namespace tovalen
