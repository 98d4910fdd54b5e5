#pragma once
// The system's text for a Windows error code, in UTF-8 ("The system cannot find the file
// specified."); "error <code>" where the system has none.
#include <string>

namespace tovalen {

std::string win_error_text(unsigned long code);

}  // namespace tovalen
