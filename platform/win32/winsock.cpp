/*
 * Starts Winsock 2.2 under a once-flag and keeps the result, so after a failure each later call
 * throws the same error without a new attempt.
 */
#include "platform/win32/winsock.h"

#include <winsock2.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace tovalen {

void winsock_start() {
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (rc != 0) throw std::runtime_error("cannot start Winsock: error " + std::to_string(rc));
}

}  // namespace tovalen
