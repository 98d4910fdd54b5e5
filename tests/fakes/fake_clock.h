#pragma once
// A clock in virtual time. The thread that made it (the test's) never waits: its pauses move the
// time on at once. Other threads wait until the time reaches the end of their pause, which the
// test brings about with advance() or run_until(); a pause nobody moves on ends after its own
// length of real time, so a test that forgets to drive the clock is slow, never stuck.
// Every pause is recorded, and goes to a journal when one is given.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "tests/fakes/fake_journal.h"

namespace tovalen {

class FakeClock : public Clock {
 public:
  // Where the pauses of the dictation go, as "pause 0.08", in order with the other entries.
  void set_journal(std::shared_ptr<Journal> journal) {
    std::lock_guard<std::mutex> lock(mu_);
    journal_ = std::move(journal);
  }

  double now_s() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }

  void sleep_s(double seconds) override {
    std::unique_lock<std::mutex> lock(mu_);
    record(seconds);
    const double end = now_ + seconds;
    if (std::this_thread::get_id() == driver_) {
      move_to(end);
      return;
    }
    auto it = ends_.insert(end);
    changed_.notify_all();
    const auto real_end = real_deadline(seconds);
    while (now_ < end && std::chrono::steady_clock::now() < real_end)
      moved_.wait_until(lock, real_end);
    ends_.erase(it);
    if (now_ < end) move_to(end);
  }

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double seconds,
                const std::function<bool()>& done) override {
    double end;
    std::multiset<double>::iterator it;
    {
      std::lock_guard<std::mutex> own(mu_);
      end = now_ + seconds;
      it = ends_.insert(end);
      changed_.notify_all();
    }
    const auto real_end = real_deadline(seconds);
    // The caller's condition variable knows nothing of this clock: it is woken in short slices
    // to look at the time.
    while (!done() && now_s() < end && std::chrono::steady_clock::now() < real_end)
      cv.wait_for(lock, SLICE);
    std::lock_guard<std::mutex> own(mu_);
    ends_.erase(it);
    if (now_ < end && !done()) move_to(end);
    return done();
  }

  // Moves the time to the earliest end of a pause or wait of another thread; false when none
  // is waiting.
  bool advance() {
    std::lock_guard<std::mutex> lock(mu_);
    if (ends_.empty()) return false;
    move_to(std::max(now_, *ends_.begin()));
    return true;
  }

  // Moves the time on, pause by pause, until `done()` holds; between pauses it waits for a
  // thread to begin its next one. False when done() did not come within `cap` of real time.
  template <class F>
  bool run_until(F done, std::chrono::seconds cap = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + cap;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      if (advance()) continue;
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait_for(lock, SLICE, [&] { return !ends_.empty(); });
    }
    return true;
  }

  // The length of every pause so far, in order (waits on a condition are not pauses).
  std::vector<double> pauses() const {
    std::lock_guard<std::mutex> lock(mu_);
    return pauses_;
  }

 private:
  static constexpr std::chrono::milliseconds SLICE{2};

  static std::chrono::steady_clock::time_point real_deadline(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
  }

  void record(double seconds) {
    pauses_.push_back(seconds);
    if (!journal_) return;
    char text[32];
    std::snprintf(text, sizeof text, "pause %g", seconds);
    journal_->add(text);
  }

  void move_to(double t) {
    if (t <= now_) return;
    now_ = t;
    moved_.notify_all();
  }

  const std::thread::id driver_ = std::this_thread::get_id();
  mutable std::mutex mu_;
  std::condition_variable moved_;    // the time moved on
  std::condition_variable changed_;  // a thread began a pause or wait
  double now_ = 1000.0;
  std::multiset<double> ends_;
  std::vector<double> pauses_;
  std::shared_ptr<Journal> journal_;
};

}  // namespace tovalen
