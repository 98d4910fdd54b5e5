#pragma once
// Starting a thread that acts for one dictation: counted in Api::_dictation_threads while it runs.
#include <functional>
#include <string>

namespace tovalen {

class Api;

void start_dictation_thread(Api& api, const std::string& name, std::function<void()> body);

// Sleeps for `seconds` (a plain pause of a background thread or of the listener).
void sleep_s(double seconds);

// Seconds of the monotonic clock.
double monotonic_s();

}  // namespace tovalen
