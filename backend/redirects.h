#pragma once
// Redirects on demand, for the clients' redirect rules:
//   GET /redirect/hops/N/PATH    302 to /redirect/hops/N-1/PATH, and from 0 to /PATH (N+1 in all)
//   GET /redirect/to/CODE?WHERE  CODE (a 3xx status) with WHERE as its Location, as sent
#include <memory>

#include "backend/http_server.h"

namespace tovalen::backend {

inline constexpr const char* REDIRECT_PREFIX = "/redirect/";

void attach_redirects(HttpServer& server);

}  // namespace tovalen::backend
