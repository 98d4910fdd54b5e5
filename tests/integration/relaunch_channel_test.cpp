// The Linux relaunch channel on real loopback sockets: what it tells the running copy about the
// sender (this user or another, from the kernel's socket table), and a sender that waits until
// the running copy has read its message.
#include "platform/relaunch_channel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/threads.h"
#include "platform/linux/tcp_socket_owner.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;

// The table as the kernel writes it (header, a listening socket and both ends of one
// connection, owned by different users), cut to the fields up to the inode.
const std::string TABLE =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:BE0D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "4711 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:BE0D 0100007F:A2F4 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "4712 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:A2F4 0100007F:BE0D 01 00000000:00000000 00:00000000 00000000  1001        0 "
    "4713 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:A2F5 0100007F:BE0D 01 00000000:00000000 00:00000000 00000000    x1        0 "
    "4714 1 0000000000000000 20 4 30 10 -1\n";

TEST(TcpSocketOwner, FindsTheSocketByBothEndsOnly) {
  struct Case {
    const char* local;
    const char* remote;
    std::optional<unsigned> owner;
  };
  const std::vector<Case> cases = {
      {"0100007F:A2F4", "0100007F:BE0D", 1001u},         // the connecting end
      {"0100007F:BE0D", "0100007F:A2F4", 1000u},         // the accepted end
      {"0100007F:BE0D", "00000000:0000", 1000u},         // the listener
      {"0100007F:A2F4", "0100007F:BE0E", std::nullopt},  // another remote port
      {"0200007F:A2F4", "0100007F:BE0D", std::nullopt},  // another address
      {"0100007F:A2F5", "0100007F:BE0D", std::nullopt},  // an unreadable owner
      {"local_address", "rem_address", std::nullopt},    // the header is no socket
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " " + c.remote);
    EXPECT_EQ(tcp_socket_owner(TABLE, c.local, c.remote), c.owner);
  }
  EXPECT_EQ(tcp_socket_owner("", "0100007F:A2F4", "0100007F:BE0D"), std::nullopt);
  // A line cut short before its owner.
  EXPECT_EQ(tcp_socket_owner("   2: 0100007F:A2F4 0100007F:BE0D 01 0:0 00:0", "0100007F:A2F4",
                             "0100007F:BE0D"),
            std::nullopt);
}

TEST(TcpSocketOwner, TheKernelsTableNamesThisUserForBothEndsOfALoopbackConnection) {
  std::uint16_t port = 0;
  const int listener = test::bound_loopback_socket(port);
  ASSERT_EQ(::listen(listener, 1), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(tcp_peer_owner(accepted), ::getuid());
  EXPECT_EQ(tcp_peer_owner(client), ::getuid());
  // Not a connection: nobody at the other end.
  EXPECT_EQ(tcp_peer_owner(listener), std::nullopt);
  ::close(accepted);
  ::close(client);
  ::close(listener);
}

struct Received {
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> messages;
  void add(std::string_view m, bool same_user) {
    std::lock_guard<std::mutex> lock(mu);
    messages.emplace_back(std::string(m), same_user);
  }
  std::vector<std::pair<std::string, bool>> all() {
    std::lock_guard<std::mutex> lock(mu);
    return messages;
  }
};

// Serves the channel on a fresh port for the rest of this process; returns the port.
int serving(std::shared_ptr<Received> got) {
  const int port = test::free_port();
  start_thread("relaunch test server", [port, got] {
    make_relaunch_channel()->serve_knowing_sender(
        port, [got](std::string_view m, bool same_user) { got->add(m, same_user); });
  });
  return port;
}

TEST(RelaunchChannel, AWaitingSenderOfThisUserIsToldApartFromAnotherUsers) {
  auto got = std::make_shared<Received>();
  const int port = serving(got);
  auto channel = make_relaunch_channel();
  ASSERT_TRUE(test::eventually([&] { return channel->send_and_wait(port, "quit", 2s); }));
  ASSERT_EQ(got->all().size(), 1u);  // read before the sender was let go
  EXPECT_EQ(got->all()[0], std::make_pair(std::string("quit"), true));

  // Nobody listening: not sent.
  EXPECT_FALSE(channel->send_and_wait(test::free_port(), "quit", 2s));

  if (::geteuid() != 0) GTEST_SKIP() << "another user's sender needs root to become one";
  // The same request from a process of another user.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // System calls only between fork and _exit: the parent has threads.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char rest[16];
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                    ::send(fd, "quit", 4, MSG_NOSIGNAL) == 4 &&
                    ::recv(fd, rest, sizeof rest, 0) == 0;  // held open until the server closes
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(got->all().size(), 2u);
  EXPECT_EQ(got->all()[1], std::make_pair(std::string("quit"), false));
}

TEST(RelaunchChannel, APlainSenderStillCarriesItsMessage) {
  auto got = std::make_shared<Received>();
  const int port = serving(got);
  auto channel = make_relaunch_channel();
  ASSERT_TRUE(test::eventually([&] { return channel->send(port, "show", 2s); }));
  ASSERT_TRUE(test::eventually([&] { return !got->all().empty(); }));
  EXPECT_EQ(got->all()[0].first, "show");
  // The plain serve of the same channel hears a waiting sender as before.
  auto plain = std::make_shared<Received>();
  const int plain_port = test::free_port();
  start_thread("relaunch plain server", [plain_port, plain] {
    make_relaunch_channel()->serve(plain_port,
                                   [plain](std::string_view m) { plain->add(m, false); });
  });
  ASSERT_TRUE(test::eventually([&] { return channel->send_and_wait(plain_port, "show", 2s); }));
  ASSERT_EQ(plain->all().size(), 1u);
  EXPECT_EQ(plain->all()[0].first, "show");
}

}  // namespace
}  // namespace tovalen
