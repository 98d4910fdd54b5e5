#include "platform/win32/key_event_hook.h"

#include <future>

#include "base/threads.h"

namespace tovalen {

namespace {

constexpr auto SETTLE_LONGEST = std::chrono::milliseconds(20);
constexpr auto SETTLE_STEP = std::chrono::milliseconds(1);

// The hook procedure takes no user data: it finds its hook through the thread it runs on.
thread_local KeyEventHook* t_hook = nullptr;

LRESULT CALLBACK key_event_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && t_hook) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    t_hook->on_event(k->vkCode, wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

bool async_down(DWORD vk) {
  return (GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) != 0;
}

}  // namespace

KeyEventHook::~KeyEventHook() {
  stop();
}

bool KeyEventHook::start() {
  std::unique_lock lock(mu_);
  if (running_) return true;
  // A hook thread that ended on its own (its loop failed): reaped before the next.
  lock.unlock();
  thread_.join();
  lock.lock();
  auto installed = std::make_shared<std::promise<DWORD>>();
  auto answer = installed->get_future();
  thread_.start("key-events", [this, installed] {
    // A message queue of this thread's own before anyone may post its WM_QUIT.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    t_hook = this;
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, key_event_proc, GetModuleHandleW(nullptr), 0);
    installed->set_value(hook ? GetCurrentThreadId() : 0);
    if (!hook) return;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    UnhookWindowsHookEx(hook);
    t_hook = nullptr;
    std::lock_guard lock(mu_);
    running_ = false;
    cv_.notify_all();
  });
  thread_id_ = answer.get();
  running_ = thread_id_ != 0;
  return running_;
}

void KeyEventHook::stop() {
  {
    std::lock_guard lock(mu_);
    if (running_) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  }
  thread_.join();
  std::lock_guard lock(mu_);
  running_ = false;
}

bool KeyEventHook::running() {
  std::lock_guard lock(mu_);
  return running_;
}

std::uint64_t KeyEventHook::events() {
  std::lock_guard lock(mu_);
  return events_;
}

void KeyEventHook::wait_past(std::uint64_t seen, std::chrono::duration<double> longest) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, longest, [&] { return events_ > seen || !running_; });
}

bool KeyEventHook::settle() {
  DWORD vk;
  bool down;
  {
    std::lock_guard lock(mu_);
    if (events_ == 0) return true;
    vk = last_vk_;
    down = last_down_;
  }
  const auto end = std::chrono::steady_clock::now() + SETTLE_LONGEST;
  while (async_down(vk) != down) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(SETTLE_STEP);
  }
  return true;
}

void KeyEventHook::on_event(DWORD vk, bool down) {
  {
    std::lock_guard lock(mu_);
    ++events_;
    last_vk_ = vk;
    last_down_ = down;
  }
  cv_.notify_all();
}

}  // namespace tovalen
