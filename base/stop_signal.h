#pragma once
// A request from outside to end the program (SIGTERM from the session or `kill`, SIGINT from
// the console, SIGHUP when the terminal goes) taken as the user's own Quit.
#include <functional>

namespace tovalen {

// From now on the first such request calls `on_stop` once, on a thread of its own; a second
// request ends the process at once, as if nothing had been installed.
void on_stop_request(std::function<void()> on_stop);

}  // namespace tovalen
