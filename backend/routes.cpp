#include "backend/routes.h"

#include "backend/account_service.h"
#include "backend/backend_log.h"
#include "backend/grammar.h"
#include "backend/recognizer.h"
#include "backend/transcribe_service.h"

namespace tovalen::backend {

void register_routes(HttpServer& server, const Options& opt) {
  (void)opt;
  server.route(
      "", "/health",
      [](const ServerRequest&) {
        return ServerResponse{200, "application/json", R"({"ok":true})"};
      },
      Run::Inline);
  // Transcription service: /.netlify/functions/transcribe. Without a model it still answers,
  // with FAILED, so the client's failure path can be seen.
  std::shared_ptr<Recognizer> recognizer;
  try {
    recognizer = std::make_shared<Recognizer>(opt.grammar.empty() ? std::vector<std::string>{}
                                                                  : read_phrases(opt.grammar));
  } catch (const std::exception& e) {
    backend_log(std::string("[stt] no recognizer: ") + e.what());
  }
  attach_transcribe(server, std::make_shared<TranscribeService>(recognizer));
  add_account_route(server,
                    std::make_shared<AccountService>(AccountServiceOptions{opt.data_dir, {}, {}}));
}

}  // namespace tovalen::backend
