#pragma once
// Single instance and the relaunch signal: the pieces of start-up that main and on_start share.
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

}  // namespace tovalen
