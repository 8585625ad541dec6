#include "indexer/pass_log.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "db/connection.hpp"
#include "util/log.hpp"

namespace orlix::indexer {
namespace {

// The log is folded back into the library once it outgrows 64 MiB, or the library's own size
// when that is larger, up to 256 MiB: each fold writes every page the log holds and flushes the
// file, and a log a fraction of a large library's size held nearly as many pages as there were
// transactions' worth in it, so folds came more often the larger the library and each wrote the
// same pages again.
constexpr double kCheckpointThresholdMb = 64.0;
constexpr double kCheckpointThresholdMostMb = 256.0;

}  // namespace

// Folds the log back into the library on a connection and a thread of its own, while the
// pass goes on writing: a fold flushes the log and the library file to disk, which on a large
// library held the pass for a second and more each time. A fold asked for while one runs is
// not repeated (the next commit asks again). The log starts over only once it is folded to
// its end when a transaction begins, so a fold that leaves the pages the pass wrote meanwhile
// folds those too, round after round until none is left or a while has passed.
class BackgroundFold {
 public:
  explicit BackgroundFold(std::string file) : thread_([this, file = std::move(file)] { run(file); }) {}
  ~BackgroundFold() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  BackgroundFold(const BackgroundFold&) = delete;
  BackgroundFold& operator=(const BackgroundFold&) = delete;

  // false once the thread could not open its connection: the caller folds by itself.
  bool ask() {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    if (!running_) {
      wanted_ = true;
      wake_.notify_one();
    }
    return true;
  }

  // Waits for a fold that runs to end.
  void settle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !running_ && !wanted_; });
  }

 private:
  void run(const std::string& file) {
    auto conn = db::Connection::open(file);
    std::unique_lock lock(mutex_);
    if (!conn) {
      log::err("[DB WAL] ⚠️ The log is folded between the pass's writes instead: {}", conn.error());
      failed_ = true;
      wanted_ = false;
      idle_.notify_all();
      return;
    }
    for (;;) {
      wake_.wait(lock, [&] { return wanted_ || stop_; });
      if (stop_) return;
      wanted_ = false;
      running_ = true;
      lock.unlock();
      // The first fold says what it did; the rounds after it fold what the pass wrote meanwhile.
      auto first = db::wal_checkpoint(*conn, "PASSIVE");
      bool behind = first && first->checkpointed_frames < first->wal_frames;
      for (int round = 0; behind && round < kCatchUpRounds; ++round) {
        std::this_thread::sleep_for(kCatchUpWait);
        if (std::lock_guard stopping(mutex_); stop_) break;
        int frames = 0, folded = 0;
        behind = sqlite3_wal_checkpoint_v2(conn->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &folded) ==
                     SQLITE_OK &&
                 folded < frames;
      }
      lock.lock();
      running_ = false;
      idle_.notify_all();
    }
  }

  static constexpr int kCatchUpRounds = 400;
  static constexpr auto kCatchUpWait = std::chrono::milliseconds(5);
  // Guards wanted_, running_, stop_ and failed_.
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  bool wanted_ = false, running_ = false, stop_ = false, failed_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

PassLog::PassLog(db::Connection& conn) : conn_(conn), watch_(conn) {}

PassLog::~PassLog() = default;

void PassLog::end_fold() { fold_.reset(); }

void PassLog::fold_if_large() {
  const double size = watch_.size_mb();
  if (!(size > kCheckpointThresholdMb)) return;
  double threshold = kCheckpointThresholdMb;
  if (auto pages = conn_.query_int64("PRAGMA page_count"), page = conn_.query_int64("PRAGMA page_size"); pages && page)
    threshold = std::clamp(static_cast<double>(*pages) * static_cast<double>(*page) / 1048576.0, kCheckpointThresholdMb,
                           kCheckpointThresholdMostMb);
  if (!(size > threshold)) return;
  log::out("[DB WAL] 📊 WAL size {:.2f} MB exceeds threshold {:.2f} MB, running checkpoint", size, threshold);
  // A library without a file of its own (in memory) is folded here.
  const char* file = sqlite3_db_filename(conn_.raw(), "main");
  if (!fold_ && file != nullptr && *file != '\0') fold_ = std::make_unique<BackgroundFold>(file);
  // The log starts over only once it is folded to its end as a transaction begins, which the
  // pass's next transaction rarely lets a fold beside it reach: at twice the threshold the
  // pass folds it to its end itself.
  if (fold_ && size <= 2 * threshold && fold_->ask()) return;
  if (fold_) fold_->settle();
  (void)db::wal_checkpoint(conn_, "PASSIVE");
}

}  // namespace orlix::indexer
