#pragma once
// Winsock is started once per process, before the first socket, and left running.
namespace tovalen {

// Throws std::runtime_error when Winsock cannot be started.
void winsock_start();

}  // namespace tovalen
