#include <time.h>

#include "base/local_time.h"

namespace tovalen {

std::tm local_time(std::time_t when) {
  std::tm tm{};
  if (::localtime_s(&tm, &when) != 0) return std::tm{};
  return tm;
}

}  // namespace tovalen
