#pragma once
// The queue into the AI tag writer, as its producers see it: the task, the channel's sending
// end and the shared state of automatic image tagging. It lives with the indexer because the
// producers (the asset pass, the preview commands) lie below the tagger.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "shell/poison.hpp"
#include "util/channel.hpp"

namespace orlix::shell {
class EventBus;
}

namespace orlix::indexer {

// One request to the AI tag writer.
struct AiTask {
  std::int64_t asset_id = 0;
  std::string preview_path;
  std::int64_t project_id = 0;
  std::string category;
  bool is_3d = false;
};

using AiSender = Channel<AiTask>::Sender;
// Tasks sent and not yet taken by the writer. Signed: the writer may take a task before its
// producer has counted it, so the count can dip below zero for a moment.
using AiPending = std::atomic<std::int64_t>;
// Asset ids with a task queued or in the writer's hands. Safe for insert, lookup and removal
// from any thread at once (the writer removes an id when it has finished its task).
class QueuedIds {
 public:
  std::size_t count(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    return ids_.count(id);
  }
  bool insert(std::int64_t id) {
    std::lock_guard lock(mutex_);
    return ids_.insert(id).second;
  }
  std::size_t erase(std::int64_t id) {
    std::lock_guard lock(mutex_);
    return ids_.erase(id);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return ids_.size();
  }
  bool empty() const { return size() == 0; }

 private:
  // Guards ids_.
  mutable std::mutex mutex_;
  std::unordered_set<std::int64_t> ids_;
};

struct AiState {
  std::shared_ptr<AiPending> pending_count = std::make_shared<AiPending>(0);
  std::shared_ptr<QueuedIds> queued_ids = std::make_shared<QueuedIds>();
  // Empty while tagging is off.
  shell::Poisonable<std::optional<AiSender>> sender;
};

// Locks `sender`, clones it and lets go at once. A broken lock prints
// "[{site}] ⚠️ Failed to acquire lock on ai_state.sender (poisoned lock)" (unless the site is
// empty) and answers "Poisoned lock in ai_state.sender".
std::expected<std::optional<AiSender>, std::string> clone_sender(AiState& state, std::string_view site);

// Every change of the pending count goes through here: producers add the tasks they sent, the
// writer adds -1 per task taken. Answers the new count clamped at 0 and, when `events` is given,
// emits it as `kAiQueueStatus`, so the page never sees a negative or wrapped count. `before`,
// when given, receives the raw count before the change (the writer's backup looks for 1).
std::int64_t add_pending(AiPending& pending, std::int64_t n, shell::EventBus* events = nullptr,
                         std::int64_t* before = nullptr);

}  // namespace orlix::indexer
