#pragma once
// A peer that closes its socket early must fail that one write, not end the process.
namespace tovalen {

// Where a write to a closed socket or pipe would end the process (SIGPIPE), it fails instead.
void ignore_broken_pipe();

}  // namespace tovalen
