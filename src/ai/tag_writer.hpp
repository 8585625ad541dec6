#pragma once
// The AI tag writer and the start-up pass: one writer thread per run takes the queued tasks,
// tags each preview and replaces the asset's 'ai' tags; a pass queues every asset that has a
// preview file and no 'ai' tag. Both stop and are joined before the shell goes.
#include <atomic>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_tagger.hpp"
#include "db/pool.hpp"
#include "indexer/ai_queue.hpp"
#include "shell/shell.hpp"

namespace orlix::ai {

// The threads of tagging, managed by the shell: the writer and the passes, with the signal
// that ends them.
class AiWorkers {
 public:
  AiWorkers() = default;
  ~AiWorkers() { stop(); }
  AiWorkers(const AiWorkers&) = delete;
  AiWorkers& operator=(const AiWorkers&) = delete;

  // Ends the writer (tasks still queued are left: the next start-up pass finds them) and every
  // pass, and joins them. Later starts do nothing.
  void stop();
  bool stopping() const { return stop_.load(); }
  const std::atomic<bool>& stop_flag() const { return stop_; }

  // For the writer and passes started here.
  void adopt_writer(std::thread t);
  void adopt_pass(std::thread t, std::shared_ptr<std::atomic<bool>> done);

 private:
  std::atomic<bool> stop_{false};
  // Guards writer_ and passes_.
  std::mutex mutex_;
  std::thread writer_;
  struct Pass {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Pass> passes_;
};

// Replaces the asset's 'ai' links by `labels` in one IMMEDIATE transaction; the first failing
// statement rolls all of it back and is answered.
std::expected<void, std::string> store_ai_tags(db::Connection& conn, std::int64_t asset_id,
                                               const std::vector<std::string>& labels);
// Adds the 'ai' tag "ai-failed" to the asset, keeping its other links, the same way.
std::expected<void, std::string> store_failed_tag(db::Connection& conn, std::int64_t asset_id);

// Turns tagging on: creates the channel, stores its sending end in `AiState` (under its lock;
// a poisoned lock is taken over) and starts the writer with the tagger. When a writer already
// runs, prints so and drops the tagger. Needs `AiState` and `AiWorkers` managed.
std::expected<void, std::string> start_ai_writer(shell::Shell& shell, std::shared_ptr<db::DbPool> pool,
                                                 AiTagger tagger);

// Starts one start-up pass on a thread of its own when tagging is on; nothing otherwise.
void start_ai_resume(shell::Shell& shell, std::shared_ptr<db::DbPool> pool);

// The pass itself: queues every asset with an existing preview file and no 'ai' tag that is
// not queued already, adds their number to `pending` at the end and emits it. Answers the
// number sent. Ends early when `stop` turns true.
std::size_t queue_untagged_assets(indexer::AiSender& sender, shell::Shell& shell, db::DbPool& pool,
                                  indexer::QueuedIds& queued_ids, indexer::AiPending& pending,
                                  const std::atomic<bool>& stop);

}  // namespace orlix::ai
