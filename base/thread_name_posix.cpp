#include <pthread.h>

#include "base/thread_name.h"

namespace tovalen {

namespace {
constexpr std::size_t THREAD_NAME_MAX = 15;  // the kernel's limit, without the terminator
}  // namespace

void name_current_thread(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, THREAD_NAME_MAX).c_str());
}

}  // namespace tovalen
