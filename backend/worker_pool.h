#pragma once
// A fixed number of threads that run the backend's handlers, with a bounded queue: what does
// not fit is refused at once, so that the work (and the memory it takes) stays bounded whatever
// the number of clients.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "base/threads.h"

namespace tovalen::backend {

class WorkerPool {
 public:
  WorkerPool(std::size_t threads, std::size_t queue_limit);
  ~WorkerPool();  // stops
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the queue is full or the pool has stopped; the task is then not run.
  bool submit(std::function<void()> task);
  // Drops the queued tasks and waits for the running ones.
  void stop();

 private:
  void run();

  const std::size_t queue_limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  ThreadGroup threads_;
};

}  // namespace tovalen::backend
