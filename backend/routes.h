#pragma once
// What tovalen-backend serves: every local service attaches its routes here.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/http_server.h"
#include "backend/release_files.h"

namespace tovalen::backend {

struct Options {
  std::uint16_t port = 48700;
  std::string data_dir = "backend-data";  // the services' files (the account database)
  std::string grammar;                    // phrases file for the recognizer; empty: general model
  ServerOptions server;                   // the server's limits
  std::string release_dir;                // update manifest and installers; empty: none served
  std::string realtime_key = TOVALEN_REALTIME_KEY;  // the realtime service's client key
  std::string worker = "normal";  // how the transcription worker answers streams; "off": none
  std::vector<std::string> worker_partials;  // its partial texts, one per chunk, when given
};

class Recognizer;
class RealtimeService;
class SttWorker;

// What the routes share with what runs beside them.
struct Services {
  std::shared_ptr<Recognizer> recognizer;  // none when the model could not be loaded
  std::shared_ptr<RealtimeService> realtime;
  std::string worker_key;  // the transcription worker's key to the realtime service
};

// Attaches the services to `server` (made with opt.server); each handler owns its service, so
// they live as long as the server does.
Services register_routes(HttpServer& server, const Options& opt);

// The transcription worker on the realtime service of the server listening on `port`, started;
// none when opt.worker is "off".
std::unique_ptr<SttWorker> start_worker(const Options& opt, const Services& services,
                                        std::uint16_t port);

// Serves the release files under their storage path and at the path the manifest names.
void attach_release_files(HttpServer& server, std::shared_ptr<ReleaseFiles> files);

}  // namespace tovalen::backend
