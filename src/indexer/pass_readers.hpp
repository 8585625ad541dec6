#pragma once
// The asset pass's reading threads: they read its metadata files while the walk goes on, and
// the next transaction's records while the pass's own thread writes the current one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orlix::indexer {

// Threads that run one job at a time over the indexes [0, count), a few indexes at a time. A
// job must not throw (the pass's jobs catch what the reading throws).
class Readers {
 public:
  explicit Readers(std::size_t threads);
  ~Readers();
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // Starts `job` over [0, count) once the job before it has ended.
  void start(std::size_t count, std::function<void(std::size_t)> job);

  // Waits at most `at_most` for the job to end; true once it has.
  bool wait_for(std::chrono::milliseconds at_most);

  // Runs the job's indexes on the calling thread too until none is left to begin, then waits
  // for those begun on the readers; `between` is called after each few, without the lock, and
  // its error ends the wait (the job then goes on without this thread).
  template <class Between>
  std::expected<void, std::string> help(Between&& between) {
    std::unique_lock lock(mutex_);
    while (!idle()) {
      if (next_ < count_) {
        run_next(lock);
      } else {
        done_.wait_for(lock, std::chrono::milliseconds(100), [&] { return idle(); });
      }
      lock.unlock();
      if (auto r = between(); !r) return r;
      lock.lock();
    }
    return {};
  }

  // Ends the job: indexes not begun are left, those begun run to their end first.
  void stop();

 private:
  static constexpr std::size_t kIndexesAtATime = 8;

  bool idle() const { return next_ >= count_ && busy_ == 0; }
  void run();
  // Runs the next few indexes with the lock let go meanwhile: called with it held and work left.
  void run_next(std::unique_lock<std::mutex>& lock);

  // Guards job_, count_, next_, busy_ and stop_; wake_ and done_ are waited on under it.
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void(std::size_t)> job_;
  std::size_t count_ = 0, next_ = 0, busy_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: they start once the rest is in place
};

// Stops the readers' job when it goes out of scope, so that no job outlives what it writes to.
class StopReading {
 public:
  explicit StopReading(Readers& readers) : readers_(readers) {}
  ~StopReading() { readers_.stop(); }
  StopReading(const StopReading&) = delete;
  StopReading& operator=(const StopReading&) = delete;

 private:
  Readers& readers_;
};

}  // namespace orlix::indexer
