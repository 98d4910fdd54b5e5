/*
 * Ignores SIGPIPE process-wide, so such writes return EPIPE.
 */
#include <csignal>

#include "base/broken_pipe.h"

namespace tovalen {

void ignore_broken_pipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tovalen
