#pragma once
// The background retry of failed dictations: one thread at most, started when a failure is
// kept, ended when nothing is left to try or the program object goes.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "dictation/history_record.h"

namespace tovalen {

struct HistoryRetryLoop {
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;        // a retry thread exists
  bool stop = false;           // the program object is going: end now
  bool woken = false;          // something changed: look again before waiting
  std::set<std::string> busy;  // ids being retried now (background or page)
  RetryPolicy policy;
};

}  // namespace tovalen
