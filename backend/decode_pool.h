#pragma once
// The threads that recognise live streams, apart from the worker's I/O thread: each stream's
// work runs in the order it was posted, one piece at a time, while other streams' work runs on
// the other threads at once.
#include <cstddef>
#include <functional>
#include <memory>

#include "base/threads.h"

namespace tovalen::backend {

class DecodePool {
 public:
  explicit DecodePool(std::size_t threads);
  ~DecodePool();  // stops
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  // One stream's work, in order.
  class Lane {
   public:
    virtual ~Lane() = default;
    virtual void post(std::function<void()> work) = 0;
  };
  std::shared_ptr<Lane> lane();

  // Drops the work not yet begun and waits for the threads; posting afterwards does nothing.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  ThreadGroup threads_;
};

}  // namespace tovalen::backend
