#include "app/threads.h"

#include <cxxabi.h>
#include <pthread.h>

#include <thread>

#include "app/crash.h"

namespace tovalen {

namespace {
constexpr std::size_t THREAD_NAME_MAX = 15;  // the kernel's limit, without the terminator
}  // namespace

void start_thread(const std::string& name, std::function<void()> body) {
  start_joinable_thread(name, std::move(body)).detach();
}

std::thread start_joinable_thread(const std::string& name, std::function<void()> body) {
  return std::thread([name = name.substr(0, THREAD_NAME_MAX), body = std::move(body)] {
    ::pthread_setname_np(::pthread_self(), name.c_str());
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

}  // namespace tovalen
