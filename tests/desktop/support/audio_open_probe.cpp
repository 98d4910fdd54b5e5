// Opens the default microphone and starts it; prints "opened" or the error text.
#include <cstdio>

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
  return 0;
}
