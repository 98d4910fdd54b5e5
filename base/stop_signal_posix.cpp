// Stop requests on POSIX: the signal handler writes one byte to a pipe that a thread of its own
// waits on, so the stop itself runs outside the handler.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "base/stop_signal.h"
#include "base/threads.h"

namespace tovalen {

namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

int wake_fd = -1;  // written by the handler, read by the stop thread

void on_signal(int sig) {
  // Async-signal-safe only: back to the default for a second request, then one byte.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  const char byte = 1;
  (void)!write(wake_fd, &byte, 1);
}

}  // namespace

void on_stop_request(std::function<void()> on_stop) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;  // the default action stays: the process just ends
  wake_fd = fds[1];
  start_thread("stop-request", [fd = fds[0], on_stop = std::move(on_stop)] {
    char byte = 0;
    while (read(fd, &byte, 1) < 0) {
    }
    on_stop();
  });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : STOP_SIGNALS) sigaction(sig, &sa, nullptr);
}

}  // namespace tovalen
