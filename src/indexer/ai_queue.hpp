#pragma once
// The queue into the AI tag writer, as its producers see it: the task, the channel's sending
// end and the shared state of automatic image tagging. It lives with the indexer because the
// producers (the asset pass, the preview commands) lie below the tagger.
#include <tbb/concurrent_unordered_set.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
// Asset ids queued in this run.
using QueuedIds = tbb::concurrent_unordered_set<std::int64_t>;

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
// emits it as "ai_queue_status", so the page never sees a negative or wrapped count.
std::int64_t add_pending(AiPending& pending, std::int64_t n, shell::EventBus* events = nullptr);

}  // namespace orlix::indexer
