#pragma once
// The failure that ends a WebSocket, read in a test.
#include <chrono>
#include <string>

#include "platform/websocket_client.h"
#include "tests/support/eventually.h"

namespace tovalen::test {

// The text of the failure that ends `ws`, once a receive meets it; "" if none within the limit.
inline std::string ws_failure_of(WebSocket& ws) {
  using namespace std::chrono_literals;
  std::string failure;
  eventually([&] {
    try {
      ws.receive(50ms);
      return false;
    } catch (const WebSocketError& e) {
      failure = e.what();
      return true;
    }
  });
  return failure;
}

}  // namespace tovalen::test
