/*
 * Copies the queue's sender out under its lock, so callers send without holding it; an empty
 * result means tagging is off.
 */
#include "ai/ai_state.hpp"

#include "util/log.hpp"

namespace orlix::ai {

std::expected<std::optional<AiSender>, std::string> clone_sender(AiState& state, std::string_view site) {
  auto guard = state.sender.lock();
  if (!guard) {
    if (!site.empty()) log::err("[{}] ⚠️ Failed to acquire lock on ai_state.sender (poisoned lock)", site);
    return std::unexpected("Poisoned lock in ai_state.sender");
  }
  return **guard;
}

}  // namespace orlix::ai
