#include "backend/routes.h"

namespace tovalen::backend {

void register_routes(HttpServer& server, const Options& opt) {
  (void)opt;
  server.route("/health", [](const ServerRequest&) {
    return ServerResponse{200, "application/json", R"({"ok":true})"};
  });
  // Transcription service: /.netlify/functions/transcribe
  // Account service: /.netlify/functions/account
}

}  // namespace tovalen::backend
