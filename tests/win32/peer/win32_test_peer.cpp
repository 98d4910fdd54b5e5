// The local backend's services for the Windows tests, which run under Wine and cannot start it
// themselves: the account service and the transcription service of tovalen-backend on one
// loopback port, plus the routes of the HTTP client contract (tests/support/client_test_routes.h)
// and a TLS peer whose certificate no store trusts (its port at /untrusted-tls-port), and a route
// through which a test scripts the transcription service's next answers. Ends on
// SIGTERM or SIGINT.
//   win32_test_peer --data-dir DIR     prints "listening on http://127.0.0.1:PORT"
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "backend/account_service.h"
#include "backend/http_server.h"
#include "backend/transcribe_service.h"
#include "base/json_text.h"
#include "tests/support/client_test_routes.h"
#include "tests/support/tls_peers.h"

namespace {

using tovalen::Json;
using tovalen::backend::Behaviour;
using tovalen::backend::ServerRequest;
using tovalen::backend::ServerResponse;

// {"kind": "...", "text": "...", "polls": N, "ms": N} as the service's behaviour.
Behaviour behaviour_of(const Json& j) {
  using K = Behaviour::Kind;
  static const std::pair<const char*, K> KINDS[] = {{"recognize", K::Recognize},
                                                    {"completed", K::Completed},
                                                    {"job", K::Job},
                                                    {"never_finish", K::NeverFinish},
                                                    {"failed", K::Failed},
                                                    {"no_status", K::NoStatus},
                                                    {"stall", K::Stall},
                                                    {"reset", K::Reset},
                                                    {"server_error", K::ServerError},
                                                    {"not_json", K::NotJson},
                                                    {"not_object", K::NotObject}};
  const std::string kind = j.value("kind", "");
  for (const auto& [name, k] : KINDS)
    if (kind == name)
      return Behaviour::of(k, j.value("text", ""), j.value("polls", 1),
                           std::chrono::milliseconds(j.value("ms", 0)));
  throw std::invalid_argument("unknown behaviour " + kind);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data_dir = "peer-data";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--data-dir") data_dir = argv[++i];
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  tovalen::backend::HttpServer server;
  auto transcribe = std::make_shared<tovalen::backend::TranscribeService>();
  transcribe->record_bodies();  // the scripting route answers how many requests came
  tovalen::backend::attach_transcribe(server, transcribe);
  tovalen::backend::AccountServiceOptions accounts;
  accounts.data_dir = data_dir;
  accounts.log = [](const std::string&) {};
  tovalen::backend::add_account_route(server,
                                      std::make_shared<tovalen::backend::AccountService>(accounts));

  tovalen::test::add_client_test_routes(server);
  // GET: the port of a TLS peer whose certificate no store trusts, for the clients' refusals.
  tovalen::test::UntrustedTlsPeer untrusted;
  server.route("GET", "/untrusted-tls-port", [&untrusted](const ServerRequest&) {
    return ServerResponse{200, "text/plain", std::to_string(untrusted.port)};
  });
  // POST a JSON array of behaviours: the transcription service's next answers, in order. The
  // answer counts the requests the service has had so far.
  server.route("/script/transcribe", [transcribe](const ServerRequest& r) {
    if (r.method == "POST") {
      const Json list = Json::parse(r.body, nullptr, false);
      if (!list.is_array()) return ServerResponse{400, "application/json", R"({"error":"array"})"};
      try {
        for (const auto& b : list) transcribe->push(behaviour_of(b));
      } catch (const std::exception& e) {
        return ServerResponse{400, "application/json",
                              tovalen::json_text(Json{{"error", e.what()}})};
      }
    }
    return ServerResponse{200, "application/json",
                          tovalen::json_text(Json{{"requests", transcribe->bodies().size()}})};
  });

  const auto port = server.start(0);
  std::printf("listening on http://127.0.0.1:%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  server.stop();
  return 0;
}
