#pragma once
// Single instance and the relaunch signal: the pieces of start-up that main and on_start share.
#include <chrono>
#include <string>
#include <string_view>

namespace tovalen {

class SingleInstance;
class RelaunchChannel;

// The TCP port of the relaunch signal, on 127.0.0.1 only.
inline constexpr int IPC_PORT = 48653;
// The process-wide name held by the running copy.
inline constexpr const char* INSTANCE_NAME = "Global\\QuorvikSingleton";

// IPC_PORT, unless the environment variable TOVALEN_IPC_PORT names another port in a build that
// is not packaged (tests run several copies side by side). Read once, here only.
int ipc_port();

// True when this process may go on as the only running copy. Takes the name and holds it for
// the life of the process.
bool _single_instance(SingleInstance& facility);
// Sends "show" to the running copy; true when it was sent. Connect and send take 2 s at most.
bool _signal_running_instance(RelaunchChannel& channel, int port);

// Whether what arrived in the first read of a relaunch connection asks for the window: anything
// that is not blank once ASCII white space is stripped from both ends.
bool relaunch_shows(std::string_view received);

// The program's argument that asks the running copy to quit (an installer's first step).
inline constexpr const char* QUIT_RUNNING_ARG = "--quit-running";
// How long --quit-running waits for the running copy to end after asking.
inline constexpr auto QUIT_WAIT = std::chrono::seconds(15);

enum class RelaunchRequest { none, show, quit };
// What a relaunch connection asks for: "quit" (white space around it aside) from a sender of
// this user quits; from anyone else, and any other message that is not blank, shows the window.
RelaunchRequest relaunch_request(std::string_view received, bool same_user);

// Asks the running copy to quit, as its tray's Quit does, and waits up to `limit` for it to
// end; true when no copy runs any more (also when none ran), false when it would not go or did
// not answer.
bool _quit_running_instance(SingleInstance& facility, RelaunchChannel& channel, int port,
                            std::chrono::milliseconds limit);

}  // namespace tovalen
