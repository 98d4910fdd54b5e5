// tovalen-backend: the local stand-in for the outside services, on 127.0.0.1.
//   tovalen-backend [--port N] [--data-dir DIR] [--grammar FILE] [--release-dir DIR]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "backend/backend_log.h"
#include "backend/http_server.h"
#include "backend/routes.h"

using namespace tovalen::backend;

namespace {

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "tovalen-backend: %s\nusage: tovalen-backend [--port N] [--data-dir DIR] [--grammar "
               "FILE] [--release-dir DIR]\n",
               why);
  std::exit(2);
}

void on_stop_signal(int) {}

Options parse(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + a).c_str());
      return argv[++i];
    };
    if (a == "--port") {
      std::string v = value();
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (!end || *end || p < 0 || p > 65535) usage("bad port");
      opt.port = static_cast<std::uint16_t>(p);
    } else if (a == "--data-dir") {
      opt.data_dir = value();
    } else if (a == "--grammar") {
      opt.grammar = value();
    } else if (a == "--release-dir") {
      opt.release_dir = value();
    } else {
      usage(("unknown argument " + a).c_str());
    }
  }
  return opt;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = parse(argc, argv);
  // A shell starts background jobs with SIGINT ignored; a handler of our own undoes that, and the
  // signals are then blocked before any thread starts, so that only sigwait below receives them.
  signal(SIGINT, on_stop_signal);
  signal(SIGTERM, on_stop_signal);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    std::filesystem::create_directories(opt.data_dir);
    HttpServer server;
    register_routes(server, opt);
    std::uint16_t port = server.start(opt.port);
    backend_log("[backend] listening on http://127.0.0.1:" + std::to_string(port));
    int sig = 0;
    sigwait(&stop_signals, &sig);
    backend_log(std::string("[backend] ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
    server.stop();
  } catch (const std::exception& e) {
    backend_log(std::string("[backend] fatal: ") + e.what());
    return 1;
  }
  backend_log("[backend] stopped");
  return 0;
}
