#pragma once
// The index queue: background passes (catch-ups, discovered projects, late export batches) run
// one after the other on one worker thread, so background indexing is one writer of the
// library. A project is in the queue at most once; a request that comes while its pass runs is
// answered "already queued" and runs once more after that pass, so nothing written meanwhile
// stays unindexed.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "indexer/asset_indexer.hpp"
#include "indexer/incremental.hpp"
#include "util/channel.hpp"

namespace orlix::db {
class DbPool;
}
namespace orlix::shell {
class Shell;
}

namespace orlix::indexer {

// One request.
struct IndexJob {
  std::string project_path;  // the project's `.uproject` file
  std::string project_name;
  std::optional<std::string> engine_version;
  shell::Shell* app = nullptr;  // events are emitted only with it
  AiHandles ai;
};

// The queue's key of a project: its project path key, so that spellings of one path in
// Windows' form (letter case, slash direction) are one project.
std::string index_queue_key(const std::string& project_path);

struct QueueOptions {
  // The monotonic clock of the "orlix-data-changed" limit; steady_clock when empty.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Handed to each pass (lock waits and clock); the stop flag is the queue's own.
  std::function<void(std::chrono::milliseconds)> sleep;
  db::LockClock lock_clock{};
};

class IndexQueue {
 public:
  // Creates the queue and starts its worker.
  static std::shared_ptr<IndexQueue> start(std::shared_ptr<db::DbPool> pool, QueueOptions options = {});
  ~IndexQueue();
  IndexQueue(const IndexQueue&) = delete;
  IndexQueue& operator=(const IndexQueue&) = delete;

  // true: queued; false: the project is already queued or its pass runs (then it runs once
  // more afterwards). Error: "Failed to enqueue index task: {}" once the queue has stopped.
  std::expected<bool, std::string> enqueue(IndexJob job);

  // Closes the queue, ends a running pass after its current batch and joins the worker.
  // Jobs still waiting are dropped.
  void stop();

  // Set by `stop`; passes outside the queue read it too, so that closing the program ends
  // them at their next batch.
  std::shared_ptr<const std::atomic<bool>> stopping() const { return stopping_; }

 private:
  struct Entry {
    bool running = false;
    std::optional<IndexJob> again;  // a request that came while the pass ran
  };

  IndexQueue(std::shared_ptr<db::DbPool> pool, QueueOptions options);
  void worker(Channel<IndexJob>::Receiver rx);
  // Marks the key's pass as running; false when the key is no longer queued.
  void mark_running(const std::string& key);
  // After a pass (or a refused connection): forgets the key, or queues the request that came
  // meanwhile.
  void finish(const std::string& key);
  std::chrono::steady_clock::time_point now() const;

  std::shared_ptr<db::DbPool> pool_;
  QueueOptions options_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  // Guards queued_ and sender_.
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> queued_;
  std::optional<Channel<IndexJob>::Sender> sender_;
  std::thread worker_;
};

std::shared_ptr<IndexQueue> start_index_queue(std::shared_ptr<db::DbPool> pool);

inline std::expected<bool, std::string> enqueue_project(IndexQueue& queue, IndexJob job) {
  return queue.enqueue(std::move(job));
}

}  // namespace orlix::indexer
