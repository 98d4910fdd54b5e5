#include "base/broken_pipe.h"

namespace tovalen {

// Windows has no such signal: the write itself fails.
void ignore_broken_pipe() {}

}  // namespace tovalen
