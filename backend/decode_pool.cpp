#include "backend/decode_pool.h"

#include <boost/asio.hpp>
#include <string>

#include "backend/backend_log.h"
#include "base/threads.h"

namespace tovalen::backend {

namespace asio = boost::asio;

struct DecodePool::Impl {
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
};

namespace {

class StrandLane : public DecodePool::Lane {
 public:
  explicit StrandLane(std::shared_ptr<DecodePool::Impl> pool)
      : pool_(std::move(pool)), strand_(asio::make_strand(pool_->ioc)) {}
  // What a piece of work throws ends that piece only, not the pool's thread.
  void post(std::function<void()> work) override {
    asio::post(strand_, [work = std::move(work)] {
      try {
        work();
      } catch (const std::exception& e) {
        backend_log(std::string("[stt-worker] recognition failed: ") + e.what());
      }
    });
  }

 private:
  std::shared_ptr<DecodePool::Impl> pool_;  // the strand's context lives as long as the lane
  asio::strand<asio::io_context::executor_type> strand_;
};

}  // namespace

DecodePool::DecodePool(std::size_t threads) : impl_(std::make_shared<Impl>()) {
  for (std::size_t i = 0; i < threads; ++i)
    threads_.start("stt-decode-" + std::to_string(i), [impl = impl_] { impl->ioc.run(); });
}

DecodePool::~DecodePool() {
  stop();
}

std::shared_ptr<DecodePool::Lane> DecodePool::lane() {
  return std::make_shared<StrandLane>(impl_);
}

void DecodePool::stop() {
  impl_->work.reset();
  impl_->ioc.stop();
  threads_.join();
}

}  // namespace tovalen::backend
