// The running copy's mutex seen from other processes, and the relaunch signal over Winsock.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "app/startup.h"
#include "base/threads.h"
#include "platform/relaunch_channel.h"
#include "platform/single_instance.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/win32/support/win_child.h"
#include "tests/win32/support/win_free_port.h"

namespace tovalen {
namespace {

using namespace std::chrono_literals;
constexpr auto PROCESS_LIMIT = 30s;  // bounds a broken run only

// Takes the program's name, says whether it got it, and holds it until its input closes.
const test::ChildRole HOLD_ROLE(L"hold_instance", [] {
  const bool got = make_single_instance()->acquire(INSTANCE_NAME);
  test::child_say(got ? "acquired=1\n" : "acquired=0\n");
  test::wait_for_stdin_closed();
  return 0;
});

TEST(WinSingleInstance, OneHolderAcrossProcessesUntilItEnds) {
  test::TempDir dir;
  test::WinChild first = test::WinChild::role(L"hold_instance", dir.path);
  ASSERT_TRUE(test::eventually([&] {
    return first.output().find("acquired=") != std::string::npos;
  })) << first.output();
  EXPECT_EQ(first.output(), "acquired=1\n");

  {
    test::WinChild second = test::WinChild::role(L"hold_instance", dir.path);
    second.close_stdin();
    EXPECT_EQ(second.wait(PROCESS_LIMIT), 0);
    EXPECT_EQ(second.output(), "acquired=0\n");
  }
  // This process too sees the name taken.
  EXPECT_FALSE(make_single_instance()->acquire(INSTANCE_NAME));

  first.close_stdin();
  EXPECT_EQ(first.wait(PROCESS_LIMIT), 0);
  test::WinChild third = test::WinChild::role(L"hold_instance", dir.path);
  third.close_stdin();
  EXPECT_EQ(third.wait(PROCESS_LIMIT), 0);
  EXPECT_EQ(third.output(), "acquired=1\n");
}

struct Received {
  std::mutex mu;
  std::vector<std::string> messages;
  void add(std::string_view m) {
    std::lock_guard<std::mutex> lock(mu);
    messages.emplace_back(m);
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mu);
    return messages;
  }
};

// Serves the channel on a fresh port for the rest of this process; returns the port.
int serving(std::shared_ptr<Received> got) {
  const int port = test::win_free_port();
  start_thread("relaunch test server", [port, got] {
    const std::string reason =
        make_relaunch_channel()->serve(port, [got](std::string_view m) { got->add(m); });
    got->add("serve failed: " + reason);
  });
  return port;
}

TEST(WinRelaunchChannel, CarriesTheMessageAndSaysWhenNobodyListens) {
  auto got = std::make_shared<Received>();
  const int port = serving(got);
  auto channel = make_relaunch_channel();
  ASSERT_TRUE(test::eventually([&] { return channel->send(port, "show", 2s); }));
  ASSERT_TRUE(test::eventually([&] { return !got->all().empty(); }));
  EXPECT_EQ(got->all().front(), "show");
  // At most 16 bytes are read.
  EXPECT_TRUE(channel->send(port, "0123456789abcdefXYZ", 2s));
  ASSERT_TRUE(test::eventually([&] { return got->all().size() == 2; }));
  EXPECT_EQ(got->all()[1], "0123456789abcdef");

  EXPECT_FALSE(channel->send(test::win_free_port(), "show", 2s));
}

TEST(WinRelaunchChannel, TakenPortIsRefusedWithAReason) {
  auto got = std::make_shared<Received>();
  const int port = serving(got);
  ASSERT_TRUE(test::eventually([&] { return make_relaunch_channel()->send(port, "a", 2s); }));
  const std::string reason = make_relaunch_channel()->serve(port, [](std::string_view) {});
  EXPECT_FALSE(reason.empty());
}

TEST(WinRelaunchChannel, ASilentPeerIsDroppedAndTheNextSignalArrives) {
  auto got = std::make_shared<Received>();
  const int port = serving(got);
  ASSERT_TRUE(test::eventually([&] { return make_relaunch_channel()->send(port, "first", 2s); }));
  ASSERT_TRUE(test::eventually([&] { return got->all().size() == 1; }));

  // Connected and silent: holds the one connection served at a time.
  SOCKET silent = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Queued behind the silent peer until the server drops it.
  EXPECT_TRUE(make_relaunch_channel()->send(port, "second", 2s));
  EXPECT_TRUE(test::eventually([&] { return got->all().size() == 2; }));
  ::closesocket(silent);
  EXPECT_EQ(got->all().back(), "second");
}

}  // namespace
}  // namespace tovalen
