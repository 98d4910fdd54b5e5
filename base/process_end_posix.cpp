#include <cstdlib>

#include "base/process_end.h"

namespace tovalen {

void end_process_now(int code) {
  std::quick_exit(code);
}

}  // namespace tovalen
