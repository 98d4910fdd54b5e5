#pragma once
// The page's calls, routed to the operations of Api.
#include <stdexcept>
#include <string>

#include "platform/webview.h"

namespace tovalen {

class Api;

// An unknown operation or arguments it cannot take: the page's promise is rejected.
struct BridgeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The bridge handed to the main window: JSON arguments in, JSON answer out, every failure an
// exception that the web view turns into a rejection.
WebView::Bridge make_bridge(Api& api);

}  // namespace tovalen
