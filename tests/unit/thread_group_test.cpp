// The thread group: its stop and wake end the waits of its bodies, its join waits for every
// thread (those its members start too), and its owner's end joins them before its state goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "base/clock.h"
#include "base/threads.h"

namespace tovalen {
namespace {

using WaitEnd = ThreadGroup::WaitEnd;

// Longer than any run of these tests: a wait that only its length ends fails the test's check
// of why it ended, instead of passing by luck.
constexpr double LONG_WAIT_S = 30.0;

// The real clock, telling once when a wait has begun: by then the waiter holds the group's lock
// in the wait, so a stop or wake after it reaches a wait under way.
class WaitSeenClock : public Clock {
 public:
  double now_s() override { return real_->now_s(); }
  void sleep_s(double seconds) override { real_->sleep_s(seconds); }
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double seconds,
                const std::function<bool()>& done) override {
    if (!told_.exchange(true)) began_.set_value();
    return real_->wait_for(lock, cv, seconds, done);
  }
  void wait_began() { began_future_.wait(); }

 private:
  std::shared_ptr<Clock> real_ = make_real_clock();
  std::atomic<bool> told_{false};
  std::promise<void> began_;
  std::future<void> began_future_ = began_.get_future();
};

TEST(ThreadGroup, StopEndsAWaitUnderWayAndRefusesNewThreads) {
  WaitSeenClock clock;
  ThreadGroup group;
  std::promise<WaitEnd> ended;
  ASSERT_TRUE(group.start("waiter", [&] { ended.set_value(group.wait(clock, LONG_WAIT_S)); }));
  clock.wait_began();
  EXPECT_FALSE(group.stopping());
  group.stop();
  group.join();
  EXPECT_EQ(ended.get_future().get(), WaitEnd::stopped);
  EXPECT_TRUE(group.stopping());
  EXPECT_EQ(group.running(), 0u);

  // Stopped for good: a later wait ends at once, and nothing starts.
  EXPECT_EQ(group.wait(clock, LONG_WAIT_S), WaitEnd::stopped);
  std::atomic<bool> ran{false};
  EXPECT_FALSE(group.start("late", [&] { ran = true; }));
  group.join();
  EXPECT_FALSE(ran.load());
}

TEST(ThreadGroup, AWakeEndsTheWaitUnderWayWithoutStopping) {
  WaitSeenClock clock;
  ThreadGroup group;
  std::promise<WaitEnd> first;
  std::promise<WaitEnd> second;
  ASSERT_TRUE(group.start("waiter", [&] {
    first.set_value(group.wait(clock, LONG_WAIT_S));
    second.set_value(group.wait(clock, LONG_WAIT_S));
  }));
  clock.wait_began();
  group.wake();
  EXPECT_EQ(first.get_future().get(), WaitEnd::woken);
  // The body goes on waiting: only the stop ends its second wait.
  group.stop();
  EXPECT_EQ(second.get_future().get(), WaitEnd::stopped);
}

TEST(ThreadGroup, AWakeBeforeAWaitEndsThatWaitOnly) {
  auto clock = make_real_clock();
  ThreadGroup group;
  group.wake();
  group.wake();  // wakes do not add up
  EXPECT_EQ(group.wait(*clock, LONG_WAIT_S), WaitEnd::woken);
  EXPECT_EQ(group.wait(*clock, 0.0), WaitEnd::timed_out);
  EXPECT_FALSE(group.stopping());
}

TEST(ThreadGroup, TheOwnersEndJoinsTheBodiesBeforeItsStateGoes) {
  // Members go in reverse order: the group, declared last, goes first and must leave no body
  // running when the state before it goes.
  struct Owner {
    struct State {
      std::atomic<bool>& body_done;
      bool& done_when_state_went;
      ~State() { done_when_state_went = body_done.load(); }
    } state;
    ThreadGroup threads;
  };
  std::atomic<bool> body_done{false};
  bool done_when_state_went = false;
  WaitSeenClock clock;
  std::unique_ptr<Owner> owner(new Owner{{body_done, done_when_state_went}, {}});
  ASSERT_TRUE(owner->threads.start("body", [&, o = owner.get()] {
    o->threads.wait(clock, LONG_WAIT_S);
    body_done = true;
  }));
  clock.wait_began();
  owner.reset();
  EXPECT_TRUE(body_done.load());
  EXPECT_TRUE(done_when_state_went) << "the owner's state went while its body still ran";
}

TEST(ThreadGroup, JoinWaitsForThreadsThatMembersStartMeanwhile) {
  auto clock = make_real_clock();
  ThreadGroup group;
  std::promise<void> joining;
  std::shared_future<void> joining_seen = joining.get_future().share();
  std::atomic<bool> second_done{false};
  ASSERT_TRUE(group.start("first", [&] {
    joining_seen.wait();
    // Started while join() already waits for this one: the first round of its join cannot
    // have known of it.
    group.start("second", [&] {
      // Some work of its own, long enough that a join which forgot it returns first.
      group.wait(*clock, 0.2);
      second_done = true;
    });
  }));
  joining.set_value();
  group.join();
  EXPECT_TRUE(second_done.load());
  EXPECT_EQ(group.running(), 0u);
}

TEST(ThreadGroup, AMemberCannotJoinItsOwnGroup) {
  ThreadGroup group;
  std::promise<std::error_code> refused;
  ASSERT_TRUE(group.start("self-join", [&] {
    try {
      group.join();
      refused.set_value({});
    } catch (const std::system_error& e) {
      refused.set_value(e.code());
    }
  }));
  EXPECT_EQ(refused.get_future().get(), std::errc::resource_deadlock_would_occur);
  group.join();
}

TEST(ThreadGroup, ManyShortThreadsAllRunAndAreJoined) {
  // A long-lived group (the dictation threads) starts a thread per dictation, each start reaping
  // those that have ended while others are still ending.
  ThreadGroup group;
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(group.start("short", [&] { ++ran; }));
  group.join();
  EXPECT_EQ(ran.load(), 200);
  EXPECT_EQ(group.running(), 0u);
}

}  // namespace
}  // namespace tovalen
