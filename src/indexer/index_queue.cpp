/*
 * Runs indexing passes one at a time: callers put jobs on a channel, and a single thread takes
 * them off, indexes each on a pooled connection and tends the write-ahead log between jobs.
 * `queued_` holds a project's key from `enqueue` until `finish`, which is how a second request
 * becomes either nothing or one further pass. That map and the sender change under `mutex_`, which
 * is held for short bookkeeping and not during a pass. Stopping sets the flag before the sender is
 * dropped, so both a running pass and a worker waiting in `recv` learn of it.
 */
#include "indexer/index_queue.hpp"

#include "db/pool.hpp"
#include "db/wal.hpp"
#include "indexer/events.hpp"
#include "paths/path_key.hpp"
#include "registry/registration.hpp"
#include "shell/asset_folders.hpp"
#include "shell/command.hpp"
#include "util/log.hpp"

namespace orlix::indexer {

namespace {
constexpr auto kDataChangedEvery = std::chrono::milliseconds(500);
constexpr double kCheckpointBetweenJobsMb = 64.0;
}  // namespace

std::string index_queue_key(const std::string& project_path) { return paths::project_path_key(project_path); }

IndexQueue::IndexQueue(std::shared_ptr<db::DbPool> pool, QueueOptions options)
    : pool_(std::move(pool)), options_(std::move(options)) {}

std::shared_ptr<IndexQueue> IndexQueue::start(std::shared_ptr<db::DbPool> pool, QueueOptions options) {
  std::shared_ptr<IndexQueue> queue(new IndexQueue(std::move(pool), std::move(options)));
  auto [tx, rx] = Channel<IndexJob>::make();
  queue->sender_.emplace(std::move(tx));
  // The thread gets a plain pointer: a shared one would let the worker keep its own queue alive,
  // and the destructor that ends the worker would not run.
  queue->worker_ = std::thread([q = queue.get(), rx = std::move(rx)]() mutable { q->worker(std::move(rx)); });
  return queue;
}

std::shared_ptr<IndexQueue> start_index_queue(std::shared_ptr<db::DbPool> pool) {
  return IndexQueue::start(std::move(pool));
}

IndexQueue::~IndexQueue() { stop(); }

void IndexQueue::stop() {
  // The flag goes first, so that a job the worker still receives after this point is dropped by
  // its check instead of being indexed.
  stopping_->store(true);
  {
    // This lock must be released before the join below: the worker's `finish` takes the same
    // mutex, and the two would wait for each other.
    std::lock_guard lock(mutex_);
    sender_.reset();  // the only sender: the worker sees the channel closed
  }
  // A second stop finds nothing to join. A stop reached on the worker itself skips the join, as a
  // thread cannot wait for its own end.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

std::chrono::steady_clock::time_point IndexQueue::now() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

std::expected<bool, std::string> IndexQueue::enqueue(IndexJob job) {
  const std::string key = index_queue_key(job.project_path);
  std::lock_guard lock(mutex_);
  if (!sender_) return std::unexpected(std::string("Failed to enqueue index task: the queue has stopped"));
  // The entry and the send share one lock, so the worker cannot mark or finish a key before it is
  // in the map.
  auto [it, inserted] = queued_.try_emplace(key);
  if (!inserted) {
    // A job still waiting will read the project later anyway, so only a request made during the
    // pass is kept. Each replaces the one before: three requests during one pass give one further
    // pass, with the last job's data.
    if (it->second.running) it->second.again = std::move(job);
    return false;
  }
  if (!sender_->send(std::move(job))) {
    // A key left behind here would make later requests answer "already queued" for a job that does
    // not exist.
    queued_.erase(it);
    return std::unexpected(std::string("Failed to enqueue index task: the worker has ended"));
  }
  return true;
}

void IndexQueue::mark_running(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (auto it = queued_.find(key); it != queued_.end()) it->second.running = true;
}

void IndexQueue::finish(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = queued_.find(key);
  if (it == queued_.end()) return;
  if (!it->second.again || !sender_) {
    queued_.erase(it);
    return;
  }
  IndexJob job = std::move(*it->second.again);
  // The key stays in the map but counts as waiting again, so requests made before the next pass
  // starts add nothing.
  it->second = Entry{};
  if (!sender_->send(std::move(job))) queued_.erase(it);
}

void IndexQueue::worker(Channel<IndexJob>::Receiver rx) {
  log::out("[IndexQueue] 🚀 Worker thread started");
  auto last_emission = now();
  // Holds the job that `try_recv` took at the end of a turn, for the next turn to run before it
  // asks the channel again.
  std::optional<IndexJob> slot;
  IncrementalOptions pass_options{.sleep = options_.sleep, .clock = options_.lock_clock, .stopping = stopping_};

  while (true) {
    IndexJob job;
    if (slot) {
      job = std::move(*slot);
      slot.reset();
    } else {
      auto next = rx.recv();
      if (!next) {
        log::out("[IndexQueue] ⚠️ Channel closed, worker thread stopping");
        break;
      }
      job = std::move(*next);
    }
    if (stopping_->load()) break;

    const std::string name = job.project_name;
    const std::string key = index_queue_key(job.project_path);
    auto lease = pool_->get();
    if (!lease) {
      log::err("[IndexQueue] ⚠️ {}", fmt::format("Failed to get DB connection: {}", lease.error()));
      // The job is not tried again, but its key must go, or the project could not be queued any
      // more.
      finish(key);
      continue;
    }
    db::Connection& conn = **lease;

    // Marked before the pass reads anything: a request that came between the start and a later
    // mark would be lost, though the pass might already have gone by the changed file.
    mark_running(key);
    auto result = index_project_incremental(conn, job.project_path, job.project_name, job.engine_version, job.ai,
                                            pass_options);
    finish(key);

    if (!result) {
      log::err("[IndexQueue] ⚠️ Failed to index {}: {}", name, result.error());
    } else {
      if (result->inserted != 0 || result->updated != 0)
        log::out("[IndexQueue] ✅ {}: +{} inserted, ~{} updated, {} skipped", name, result->inserted, result->updated,
                 result->skipped);
      if (job.app != nullptr) {
        // The project is registered now: its pictures are readable without a restart.
        if (auto folders = job.app->try_state<shell::AssetFolders>())
          if (auto folder = registry::link_data_folder_of(job.project_path)) folders->allow_dir(*folder);
        (void)shell::emit_event(*job.app, kProjectIndexed, name);
        // A burst of passes makes the page reload once, not once per project. A pass that
        // changed nothing announces no change: the page answers the announcement with
        // catch-up passes of its own, which would otherwise announce again, without end.
        const bool changed = result->inserted != 0 || result->updated != 0 || result->deleted != 0;
        // With the last announcement at 0 ms, a changing pass that ends at 200 ms stays silent and
        // one at 600 ms announces. The first interval counts from the worker's start.
        if (changed && now() - last_emission >= kDataChangedEvery) {
          (void)shell::emit_event(*job.app, kOrlixDataChanged, nullptr);
          last_emission = now();
        }
      }
    }

    // Looks for work without waiting, to choose the checkpoint: a size-limited one when another
    // job is ready, a RESTART when the queue is idle.
    auto next = rx.try_recv();
    if (next) {
      slot = std::move(*next);
      (void)db::checkpoint_if_needed(conn, kCheckpointBetweenJobsMb);
    } else if (next.error() == RecvError::Empty) {
      log::out("[IndexQueue] 🧹 Queue empty. Performing WAL RESTART...");
      // Never waiting for a reader of older pages: meanwhile no other call could write.
      if (auto r = db::wal_checkpoint_without_waiting(conn, "RESTART"); !r)
        log::err("[IndexQueue] ⚠️ RESTART checkpoint failed: {}", r.error());
    } else {
      log::out("[IndexQueue] ⚠️ Channel closed, worker thread stopping");
      break;
    }
  }
  log::out("[IndexQueue] 🛑 Worker thread stopped");
}

}  // namespace orlix::indexer
