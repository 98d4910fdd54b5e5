#pragma once
// What tovalen-backend serves: every local service attaches its routes here.
#include <cstdint>
#include <string>

#include "backend/http_server.h"

namespace tovalen::backend {

struct Options {
  std::uint16_t port = 48700;
  std::string data_dir = "backend-data";  // the services' files (the account database)
  std::string grammar;                    // phrases file for the recognizer; empty: general model
  ServerOptions server;                   // the server's limits
};

// Attaches the services to `server` (made with opt.server); each handler owns its service, so
// they live as long as the server does.
void register_routes(HttpServer& server, const Options& opt);

}  // namespace tovalen::backend
