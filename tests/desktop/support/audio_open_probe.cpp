// Opens the default microphone and starts it; prints "opened" or the error text. Ends as the
// program does, without exit-time clean-up, so the sound libraries' process-wide state (which
// they never free) is not reported as leaked under a leak checker.
#include <cstdio>
#include <cstdlib>

#include "platform/audio_input.h"

int main() {
  try {
    auto s = tovalen::make_audio_input()->open(16000, 1, [](const float*, std::size_t) {});
    s->start();
    s->close();
    std::fputs("opened", stdout);
  } catch (const tovalen::AudioError& e) {
    std::fputs(e.what(), stdout);
  } catch (...) {
    std::fputs("other failure", stdout);
  }
  std::fflush(stdout);
  std::quick_exit(0);
}
