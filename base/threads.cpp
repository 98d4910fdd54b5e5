#include "base/threads.h"

#include <cxxabi.h>

#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/crash.h"
#include "base/thread_name.h"

namespace tovalen {

namespace {

std::thread start_joinable_thread(const std::string& name, std::function<void()> body) {
  return std::thread([name, body = std::move(body)] {
    name_current_thread(name);
    ThreadSignalStack signal_stack;
    try {
      body();
    } catch (abi::__forced_unwind&) {
      throw;  // thread cancellation must unwind on
    } catch (...) {
      log_current_exception();
    }
  });
}

}  // namespace

void start_thread(const std::string& name, std::function<void()> body) {
  start_joinable_thread(name, std::move(body)).detach();
}

// Guarded by the group's mu_, but for `thread` while `taken` (the one join() has it).
struct ThreadGroup::Member {
  std::thread thread;  // empty until start() has it
  std::thread::id id;  // set by the thread itself before its body runs
  bool ended = false;  // the body returned
  bool taken = false;  // join() is joining it
};

ThreadGroup::~ThreadGroup() {
  stop();
  join();
}

bool ThreadGroup::start(const std::string& name, std::function<void()> body) {
  auto member = std::make_shared<Member>();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return false;
    // Members whose body has returned are reaped here, so a long-lived group does not grow:
    // what is left of their thread takes none of this group's locks (see below).
    for (auto it = members_.begin(); it != members_.end();) {
      if ((*it)->ended && !(*it)->taken && (*it)->thread.joinable()) {
        (*it)->thread.join();
        it = members_.erase(it);
      } else {
        ++it;
      }
    }
    members_.push_back(member);
    ++running_;
  }
  std::thread thread;
  try {
    thread = start_joinable_thread(name, [this, member, body = std::move(body)]() mutable {
      {
        std::lock_guard<std::mutex> lock(mu_);
        member->id = std::this_thread::get_id();
      }
      // Marks the end when the body returns or throws; the crash record follows it.
      struct Ended {
        ThreadGroup& group;
        Member& member;
        ~Ended() {
          std::lock_guard<std::mutex> lock(group.mu_);
          member.ended = true;
          --group.running_;
          group.cv_.notify_all();
        }
      } ended{*this, *member};
      // What the body holds goes before the end is marked: after it, the thread takes no lock of
      // anyone's but the crash record's.
      auto run = std::move(body);
      run();
    });
  } catch (...) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(members_, member);
    --running_;
    cv_.notify_all();
    throw;
  }
  std::lock_guard<std::mutex> lock(mu_);
  member->thread = std::move(thread);
  cv_.notify_all();
  return true;
}

void ThreadGroup::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stop_ = true;
  cv_.notify_all();
}

bool ThreadGroup::stopping() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_;
}

void ThreadGroup::wake() {
  std::lock_guard<std::mutex> lock(mu_);
  woken_ = true;
  cv_.notify_all();
}

ThreadGroup::WaitEnd ThreadGroup::wait(Clock& clock, double seconds) {
  std::unique_lock<std::mutex> lock(mu_);
  clock.wait_for(lock, cv_, seconds, [this] { return stop_ || woken_; });
  if (stop_) return WaitEnd::stopped;
  if (woken_) {
    woken_ = false;
    return WaitEnd::woken;
  }
  return WaitEnd::timed_out;
}

void ThreadGroup::join() {
  {
    // A member's id is set before its body runs, and it stays among the members until joined.
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& m : members_)
      if (m->id == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "a thread of the group cannot join it");
  }
  std::lock_guard<std::mutex> serial(join_mu_);
  for (;;) {
    std::vector<std::shared_ptr<Member>> taken;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // A member whose start() has not handed it its thread yet is waited for.
      cv_.wait(lock, [this] {
        for (const auto& m : members_)
          if (!m->thread.joinable()) return false;
        return true;
      });
      if (members_.empty()) return;
      for (const auto& m : members_) {
        m->taken = true;
        taken.push_back(m);
      }
    }
    // Whatever these start before they end is among the members by then: the next round joins
    // it.
    for (const auto& m : taken) m->thread.join();
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(members_, [](const std::shared_ptr<Member>& m) { return m->taken; });
  }
}

std::size_t ThreadGroup::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

}  // namespace tovalen
