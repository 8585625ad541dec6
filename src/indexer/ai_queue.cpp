/*
 * Copies the tag writer's sender out under its lock and keeps the pending count with single atomic
 * adds.
 */
#include "indexer/ai_queue.hpp"

#include <algorithm>

#include "indexer/events.hpp"
#include "shell/events.hpp"
#include "util/log.hpp"

namespace orlix::indexer {

std::expected<std::optional<AiSender>, std::string> clone_sender(AiState& state, std::string_view site) {
  auto guard = state.sender.lock();
  if (!guard) {
    if (!site.empty()) log::err("[{}] ⚠️ Failed to acquire lock on ai_state.sender (poisoned lock)", site);
    return std::unexpected("Poisoned lock in ai_state.sender");
  }
  // Copied before the guard unlocks; an empty optional is still a success.
  return **guard;
}

std::int64_t add_pending(AiPending& pending, std::int64_t n, shell::EventBus* events, std::int64_t* before) {
  const std::int64_t old = pending.fetch_add(n);
  if (before != nullptr) *before = old;
  // Only the answer is clamped: -1 on a count of 0 stores -1 and answers 0, so a later +1 restores
  // 0.
  const std::int64_t now = std::max<std::int64_t>(old + n, 0);
  if (events != nullptr) (void)shell::emit_event(*events, kAiQueueStatus, static_cast<std::uint64_t>(now));
  return now;
}

}  // namespace orlix::indexer
