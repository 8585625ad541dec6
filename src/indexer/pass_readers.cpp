/*
 * Hands out a job's indexes in batches under one mutex and runs each batch with the mutex
 * released. Whoever takes a batch, a reader thread or a caller inside `help`, counts as busy until
 * it returns. The job has ended once no index is left and nobody is busy.
 */
#include "indexer/pass_readers.hpp"

#include <algorithm>
#include <utility>

namespace orlix::indexer {

Readers::Readers(std::size_t threads) {
  for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { run(); });
}

Readers::~Readers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    count_ = next_;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void Readers::start(std::size_t count, std::function<void(std::size_t)> job) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return idle(); });
  job_ = std::move(job);
  count_ = count;
  next_ = 0;
  wake_.notify_all();
}

bool Readers::wait_for(std::chrono::milliseconds at_most) {
  std::unique_lock lock(mutex_);
  return done_.wait_for(lock, at_most, [&] { return idle(); });
}

void Readers::stop() {
  std::unique_lock lock(mutex_);
  count_ = next_;
  done_.wait(lock, [&] { return idle(); });
}

void Readers::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || next_ < count_; });
    if (stop_) return;
    run_next(lock);
  }
}

void Readers::run_next(std::unique_lock<std::mutex>& lock) {
  // Taken under the lock, so no two threads share an index: a count of 20 gives 0 to 7, 8 to 15
  // and 16 to 19.
  const std::size_t from = next_, to = std::min(count_, next_ + kIndexesAtATime);
  next_ = to;
  ++busy_;
  lock.unlock();
  // `job_` is read without the lock here; `start` waits for idle before it replaces the job, so it
  // cannot change under a running batch.
  for (std::size_t i = from; i < to; ++i) job_(i);
  lock.lock();
  --busy_;
  if (idle()) done_.notify_all();
}

}  // namespace orlix::indexer
