#pragma once
// The shared state of automatic image tagging.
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

namespace orlix::ai {

// One request to the AI tag writer.
struct AiTask {
  std::int64_t asset_id = 0;
  std::string preview_path;
  std::int64_t project_id = 0;
  std::string category;
  bool is_3d = false;
};

using AiSender = Channel<AiTask>::Sender;

struct AiState {
  std::shared_ptr<std::atomic<std::uint64_t>> pending_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<tbb::concurrent_unordered_set<std::int64_t>> queued_ids =
      std::make_shared<tbb::concurrent_unordered_set<std::int64_t>>();
  // Empty while tagging is off.
  shell::Poisonable<std::optional<AiSender>> sender;
};

// Locks `sender`, clones it and lets go at once. A broken lock prints
// "[{site}] ⚠️ Failed to acquire lock on ai_state.sender (poisoned lock)" (unless the site is
// empty) and answers "Poisoned lock in ai_state.sender".
std::expected<std::optional<AiSender>, std::string> clone_sender(AiState& state, std::string_view site);

}  // namespace orlix::ai
