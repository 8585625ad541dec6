#pragma once
// The blocking worker pool: every command body runs here, never on the thread that receives
// the page's messages. Threads are added on demand (one per waiting job while no thread is
// idle) up to a generous limit, so that bodies waiting on the connection pool never starve
// other bodies.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orlix::shell {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 256);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::function<void()> job);

  // Waits, at most `bound`, until no job runs or waits to run; answers how many still do then.
  std::size_t wait_idle(std::chrono::milliseconds bound);

 private:
  void worker();

  const std::size_t max_threads_;
  // How many jobs run or wait; under mutex_.
  std::size_t busy() const { return jobs_.size() + running_; }

  // Guards jobs_, threads_, idle_, running_ and stopping_.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  // Told when a job ends.
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace orlix::shell
