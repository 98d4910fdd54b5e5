/*
 * Finds the user behind the far end of a local connection by matching text against the kernel's
 * socket table. tcp_peer_owner asks the descriptor for both its addresses, has them written in the
 * table's own form and passes them on swapped. tcp_socket_owner then walks the table text line by
 * line and reads the user id from the matching row. Only tcp_peer_owner touches the system; the
 * search works on its arguments alone.
 */
#include "platform/linux/tcp_socket_owner.h"

#include <sys/socket.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace tovalen {

namespace {

const char* const TCP_TABLE = "/proc/net/tcp";
// Fields of a table line: "sl local remote st tx:rx tr:when retrnsmt uid ...".
constexpr std::size_t LOCAL_FIELD = 1;
constexpr std::size_t REMOTE_FIELD = 2;
constexpr std::size_t UID_FIELD = 7;

// The views point into `line`, so its text must outlive them. A run of blanks counts as one
// separator: "  0:  A B" gives "0:", "A" and "B".
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t from = line.find_first_not_of(" \t", at);
    if (from == std::string_view::npos) break;
    std::size_t to = line.find_first_of(" \t", from);
    if (to == std::string_view::npos) to = line.size();
    out.push_back(line.substr(from, to - from));
    at = to;
  }
  return out;
}

}  // namespace

std::string proc_net_tcp_address(const sockaddr_in& address) {
  // Eight digits, a colon, four digits and the terminator take 14 bytes.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X:%04X", static_cast<unsigned>(address.sin_addr.s_addr),
                static_cast<unsigned>(ntohs(address.sin_port)));
  return buf;
}

std::optional<unsigned> tcp_socket_owner(std::string_view table, std::string_view local,
                                         std::string_view remote) {
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    const auto f = fields_of(table.substr(at, end - at));
    at = end + 1;
    // The count is tested first, so a short or blank line is passed over before field 7 is read.
    if (f.size() <= UID_FIELD || f[LOCAL_FIELD] != local || f[REMOTE_FIELD] != remote) continue;
    unsigned uid = 0;
    const std::string_view u = f[UID_FIELD];
    const auto [ptr, ec] = std::from_chars(u.data(), u.data() + u.size(), uid);
    // The whole field must be a number: "12x" stops at the x and gives nullopt.
    if (ec != std::errc() || ptr != u.data() + u.size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<unsigned> tcp_peer_owner(int fd) {
  sockaddr_in self{}, peer{};
  socklen_t self_len = sizeof self, peer_len = sizeof peer;
  // An IPv6 socket reports another family and gets no answer, since the table read below is the
  // IPv4 one.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
      self.sin_family != AF_INET || peer.sin_family != AF_INET)
    return std::nullopt;
  std::ifstream in(TCP_TABLE);
  if (!in) return std::nullopt;
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The peer's own socket: its local end is our remote one.
  return tcp_socket_owner(table, proc_net_tcp_address(peer), proc_net_tcp_address(self));
}

}  // namespace tovalen
