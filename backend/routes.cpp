#include "backend/routes.h"

#include "backend/account_service.h"

namespace tovalen::backend {

void register_routes(HttpServer& server, const Options& opt) {
  (void)opt;
  server.route("/health", [](const ServerRequest&) {
    return ServerResponse{200, "application/json", R"({"ok":true})"};
  });
  // Transcription service: /.netlify/functions/transcribe
  add_account_route(server,
                    std::make_shared<AccountService>(AccountServiceOptions{opt.data_dir, {}, {}}));
}

}  // namespace tovalen::backend
