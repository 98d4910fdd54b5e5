// CPU time the program spends while idle with the listener running: the hotkey loop on the real
// X11 keyboard (with no gesture under way it waits for key events, at most 250 ms, instead of
// waking every 20 ms), the recording bar's thread with its timer, the clipboard's selection
// thread and the microphone facility brought up. Measured with getrusage over a quiet
// interval, and per thread from /proc. Then, for scale, the same interval spent by a bare thread
// that only wakes 50 times a second, by one that also reads the X events that have arrived (as
// the listener's key state does), and by one that asks the X server for the key state once per
// wake: what this machine charges for the poll itself. Prints figures; never a pass/fail test.
//
// Needs a display (and a sound server for the microphone facility); run it as
//   scripts/desktop-env -- build/bench/bench_idle_cpu
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "backend/backend_log.h"
#include "backend/transcribe_service.h"
#include "tests/desktop/support/dictation_rig.h"

using namespace tovalen;
using namespace tovalen::testing;

namespace {

constexpr auto SETTLE = std::chrono::seconds(2);    // facilities up, first polls done
constexpr auto MEASURE = std::chrono::seconds(10);  // the quiet interval

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

// CPU seconds of every thread of this process, by thread id, with its name (schedstat: the
// time on a CPU in nanoseconds).
std::map<int, std::pair<std::string, double>> thread_cpu() {
  std::map<int, std::pair<std::string, double>> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(entry.path() / "comm"), name);
    double ns = 0;
    std::ifstream(entry.path() / "schedstat") >> ns;
    out[std::stoi(entry.path().filename().string())] = {name, ns / 1e9};
  }
  return out;
}

constexpr auto POLL = std::chrono::milliseconds(20);

double thread_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

enum class Wake { sleep_only, wait_on_connection, read_events, query_keymap };

// CPU per second of a thread that wakes every 20 ms for MEASURE, doing `what` at each wake.
double bare_poll_per_s(Wake what) {
  double per_s = 0;
  std::thread([&] {
    Display* d = what == Wake::sleep_only ? nullptr : XOpenDisplay(nullptr);
    char keys[32];
    const double before = thread_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < MEASURE) {
      if (what == Wake::read_events) XEventsQueued(d, QueuedAfterReading);
      if (what == Wake::query_keymap) XQueryKeymap(d, keys);
      if (what == Wake::wait_on_connection) {
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(POLL.count()));
        continue;
      }
      std::this_thread::sleep_for(POLL);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    per_s = (thread_cpu_seconds() - before) / wall;
    if (d) XCloseDisplay(d);
  }).join();
  return per_s;
}

}  // namespace

int main() {
  backend::backend_log_mute(true);
  auto service = std::make_shared<backend::TranscribeService>();
  DictationRig rig(service);
  rig.api->_ensure_listening();
  if (!rig.api->_listening.load()) {
    std::fprintf(stderr, "the listener did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(SETTLE);

  const auto threads_before = thread_cpu();
  const double before = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(MEASURE);
  const double after = cpu_seconds();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto threads_after = thread_cpu();

  const double per_s = (after - before) / wall;
  std::printf("idle with the listener running, %.1f s measured\n", wall);
  std::printf("  process: %.2f ms of CPU per second (%.3f %% of one core)\n", per_s * 1000,
              per_s * 100);
  for (const auto& [tid, named] : threads_after) {
    const auto it = threads_before.find(tid);
    const double was = it == threads_before.end() ? 0.0 : it->second.second;
    const double used = (named.second - was) / wall;
    if (used > 0)
      std::printf("  thread %-16s %.2f ms per second\n", named.first.c_str(), used * 1000);
  }
  rig.api->cfg.set("account", Json::object());  // the listener pauses meanwhile
  std::printf("for scale, a bare thread polling 50 times a second on this machine:\n");
  std::printf("  sleeping only:                 %.2f ms of CPU per second\n",
              bare_poll_per_s(Wake::sleep_only) * 1000);
  std::printf("  waiting on the X connection:   %.2f ms of CPU per second\n",
              bare_poll_per_s(Wake::wait_on_connection) * 1000);
  std::printf("  plus reading arrived events:   %.2f ms of CPU per second\n",
              bare_poll_per_s(Wake::read_events) * 1000);
  std::printf("  plus one XQueryKeymap per poll: %.2f ms of CPU per second\n",
              bare_poll_per_s(Wake::query_keymap) * 1000);
  return 0;
}
