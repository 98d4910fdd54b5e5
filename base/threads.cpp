#include "base/threads.h"

#include <cxxabi.h>

#include <thread>

#include "base/crash.h"
#include "base/thread_name.h"

namespace tovalen {

void start_thread(const std::string& name, std::function<void()> body) {
  start_joinable_thread(name, std::move(body)).detach();
}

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

}  // namespace tovalen
