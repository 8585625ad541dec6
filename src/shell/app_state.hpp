#pragma once
// The registry of running project scans.
#include <atomic>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "shell/poison.hpp"

namespace orlix::shell {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using ScanMap = std::unordered_map<std::string, CancelFlag>;

struct AppState {
  std::shared_ptr<Poisonable<ScanMap, std::shared_mutex>> active_scans =
      std::make_shared<Poisonable<ScanMap, std::shared_mutex>>();
};

// Write access to `active_scans`; the poisoned-lock text otherwise.
std::expected<Poisonable<ScanMap, std::shared_mutex>::Guard<false>, std::string> lock_active_scans(AppState& state);
// Stores the flag under the id, replacing (and releasing) an entry with the same id.
std::expected<void, std::string> register_scan(AppState& state, const std::string& scan_id, CancelFlag flag);
// Sets the flag of the id; false when no such scan runs.
std::expected<bool, std::string> cancel_scan(AppState& state, const std::string& scan_id);

}  // namespace orlix::shell
