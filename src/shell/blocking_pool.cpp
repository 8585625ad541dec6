/*
 * Runs posted jobs on worker threads that start on demand and stay until destruction. Posting
 * queues a job and may add a thread; workers take jobs in posting order, and one mutex guards the
 * queue and its counts.
 */
#include "shell/blocking_pool.hpp"

#include <system_error>

#include "util/log.hpp"

namespace orlix::shell {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void BlockingPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // A notified worker counts as idle until it retakes the lock, so idle threads are compared with
  // the queue length: one idle thread and two queued jobs start another.
  if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { worker(); });
    } catch (const std::system_error& e) {
      // The job stays queued; a running worker takes it when it is free.
      log::err("[Orlix] ⚠️ Cannot start a worker thread: {}", e.what());
    }
  }
  lock.unlock();
  cv_.notify_one();
}

std::size_t BlockingPool::wait_idle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, bound, [this] { return busy() == 0; });
  return busy();
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    // Stopping alone does not end a worker: jobs still queued run first.
    if (jobs_.empty()) return;  // stopping and drained
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();  // jobs catch their own failures
    lock.lock();
    --running_;
    ended_.notify_all();
  }
}

}  // namespace orlix::shell
