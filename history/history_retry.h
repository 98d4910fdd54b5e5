#pragma once
// The background retry of failed dictations: one thread at most, started when a failure is
// kept, ended when nothing is left to try or the program object goes.
#include <mutex>
#include <set>
#include <string>

#include "base/threads.h"
#include "history/history_record.h"

namespace tovalen {

struct HistoryRetryLoop {
  std::mutex mu;               // guards running, busy and policy
  bool running = false;        // a retry thread exists
  std::set<std::string> busy;  // ids being retried now (background or page)
  RetryPolicy policy;
  // The retry thread. Its stop: the program object is going, end now. Its wake: something
  // changed, look again before waiting.
  ThreadGroup thread;
};

}  // namespace tovalen
