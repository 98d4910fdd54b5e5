#include "backend/routes.h"

#include "backend/account_service.h"
#include "backend/backend_log.h"
#include "backend/grammar.h"
#include "backend/realtime_service.h"
#include "backend/recognizer.h"
#include "backend/redirects.h"
#include "backend/stt_worker.h"
#include "backend/transcribe_service.h"

namespace tovalen::backend {

Services register_routes(HttpServer& server, const Options& opt) {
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
  attach_redirects(server);
  if (!opt.release_dir.empty())
    attach_release_files(server, std::make_shared<ReleaseFiles>(opt.release_dir));
  RealtimeOptions ro;
  ro.apikey = opt.realtime_key;
  auto realtime = std::make_shared<RealtimeService>(ro);
  attach_realtime(server, realtime);
  return Services{recognizer, realtime};
}

std::unique_ptr<SttWorker> start_worker(const Options& opt, const Services& services,
                                        std::uint16_t port) {
  if (opt.worker == "off") return nullptr;
  WorkerOptions wo;
  wo.port = port;
  wo.apikey = opt.realtime_key;
  wo.script.kind = worker_kind(opt.worker).value_or(WorkerScript::Kind::normal);
  wo.script.partials = opt.worker_partials;
  auto realtime = services.realtime;
  auto worker = std::make_unique<SttWorker>(
      wo, services.recognizer, [realtime](const std::string& topic, const std::string& text) {
        realtime->inject(topic, text);
      });
  worker->start();
  return worker;
}

void attach_release_files(HttpServer& server, std::shared_ptr<ReleaseFiles> files) {
  // "/" as well: the manifest may name its installer anywhere on this server.
  for (const char* prefix : {RELEASE_PREFIX, "/"}) {
    server.route_prefix("", prefix, [files](const ServerRequest& req) {
      const std::string path = req.target.substr(0, req.target.find('?'));
      auto a = files->answer(req.method, path, req.headers);
      if (!a) return ServerResponse{404, "text/plain", "not found"};
      ServerResponse r{a->status, a->content_type, std::move(a->body)};
      r.delay = a->delay;
      r.reset = a->reset;
      return r;
    });
  }
}

}  // namespace tovalen::backend
