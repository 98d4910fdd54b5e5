#pragma once
// The name debuggers, crash records and the system's process views show for a thread.
#include <string>

namespace tovalen {

// Names the calling thread; a name the system cannot take is cut or ignored, never a failure.
void name_current_thread(const std::string& name);

}  // namespace tovalen
