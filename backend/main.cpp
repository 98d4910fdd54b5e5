// tovalen-backend: the local stand-in for the outside services, on 127.0.0.1.
//   tovalen-backend [--port N] [--data-dir DIR] [--grammar FILE] [--release-dir DIR] [limits]
//     [--worker KIND] [--worker-partial TEXT]...
// The limits (time-outs in milliseconds, counts) default to what a user's machine needs; tests
// shorten the time-outs so that they finish fast.
#include <malloc.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "backend/backend_log.h"
#include "backend/http_server.h"
#include "backend/routes.h"
#include "backend/stt_worker.h"

using namespace tovalen::backend;

namespace {

constexpr std::size_t MMAP_THRESHOLD = 256 * 1024;

[[noreturn]] void usage(const char* why) {
  std::fprintf(
      stderr,
      "tovalen-backend: %s\nusage: tovalen-backend [--port N] [--data-dir DIR] [--grammar FILE]\n"
      "  [--release-dir DIR]\n"
      "  [--header-timeout-ms N] [--body-timeout-ms N] [--body-deadline-ms N]\n"
      "  [--idle-timeout-ms N]"
      " [--write-timeout-ms N] [--max-connections N] [--workers N] [--queue-limit N]\n"
      "  [--realtime-key KEY] [--worker normal|off|never-ready|no-final|...]\n"
      "  [--worker-partial TEXT]... (the worker's partial texts, one per chunk)\n",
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
    auto number = [&](long low, long high) {
      std::string v = value();
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || !end || *end || n < low || n > high) usage(("bad value for " + a).c_str());
      return n;
    };
    auto ms = [&] { return std::chrono::milliseconds(number(1, 24L * 3600 * 1000)); };
    ServerOptions& so = opt.server;
    if (a == "--port") {
      opt.port = static_cast<std::uint16_t>(number(0, 65535));
    } else if (a == "--header-timeout-ms") {
      so.header_timeout = ms();
    } else if (a == "--body-timeout-ms") {
      so.body_timeout = ms();
    } else if (a == "--body-deadline-ms") {
      so.body_deadline = ms();
    } else if (a == "--idle-timeout-ms") {
      so.idle_timeout = ms();
    } else if (a == "--write-timeout-ms") {
      so.write_timeout = ms();
    } else if (a == "--max-connections") {
      so.max_connections = static_cast<std::size_t>(number(1, 100000));
    } else if (a == "--workers") {
      so.workers = static_cast<std::size_t>(number(1, 256));
    } else if (a == "--queue-limit") {
      so.queue_limit = static_cast<std::size_t>(number(0, 100000));
    } else if (a == "--data-dir") {
      opt.data_dir = value();
    } else if (a == "--grammar") {
      opt.grammar = value();
    } else if (a == "--realtime-key") {
      opt.realtime_key = value();
    } else if (a == "--worker") {
      opt.worker = value();
      if (opt.worker != "off" && !worker_kind(opt.worker)) usage("unknown worker behaviour");
    } else if (a == "--worker-partial") {
      opt.worker_partials.push_back(value());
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
  // Request bodies are large and short-lived: give each its own mapping, returned on free,
  // rather than let the allocator's per-thread heaps keep their peak.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(MMAP_THRESHOLD));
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
    HttpServer server(opt.server);
    Services services = register_routes(server, opt);
    std::uint16_t port = server.start(opt.port);
    std::unique_ptr<SttWorker> worker = start_worker(opt, services, port);
    backend_log("[backend] " + limits_text(server.options()));
    backend_log("[backend] listening on http://127.0.0.1:" + std::to_string(port));
    int sig = 0;
    sigwait(&stop_signals, &sig);
    backend_log(std::string("[backend] ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
    if (worker) worker->stop();
    server.stop();
  } catch (const std::exception& e) {
    backend_log(std::string("[backend] fatal: ") + e.what());
    return 1;
  }
  backend_log("[backend] stopped");
  return 0;
}
