#pragma once
// Who owns the other end of a loopback TCP connection: the kernel's socket table
// (/proc/net/tcp) lists every IPv4 TCP socket of this network namespace with its owner's user id.
#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

namespace tovalen {

// An IPv4 socket address as /proc/net/tcp writes it, e.g. "0100007F:BD9D" for 127.0.0.1:48541
// on a little-endian machine: the address's four bytes as the machine's 32-bit number, then the
// port, each in upper-case hexadecimal.
std::string proc_net_tcp_address(const sockaddr_in& address);

// The user id the table `table` (the text of /proc/net/tcp) gives for the socket whose local end
// is `local` and remote end `remote` (both as proc_net_tcp_address writes them); nullopt when no
// line lists that socket.
std::optional<unsigned> tcp_socket_owner(std::string_view table, std::string_view local,
                                         std::string_view remote);

// The user id of the process at the other end of the connected IPv4 socket `fd`, when that end
// is a socket of this machine still open; nullopt otherwise.
std::optional<unsigned> tcp_peer_owner(int fd);

}  // namespace tovalen
