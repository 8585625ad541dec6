/*
 * Keeps the running scans' cancel flags in one map behind a lock that can report itself poisoned.
 * Registering a scan takes the exclusive lock through lock_active_scans, while cancelling needs
 * only the shared one. A poisoned lock comes back as an error text and the map stays untouched.
 */
#include "shell/app_state.hpp"

#include "util/log.hpp"

namespace orlix::shell {

namespace {
constexpr const char* kPoisoned = "Poisoned lock in AppState::active_scans";
}

std::expected<Poisonable<ScanMap, std::shared_mutex>::Guard<false>, std::string> lock_active_scans(AppState& state) {
  auto guard = state.active_scans->lock();
  if (!guard) {
    log::err("[AppState] ⚠️ Failed to acquire write lock on active_scans (poisoned lock)");
    return std::unexpected(kPoisoned);
  }
  return std::move(*guard);
}

std::expected<void, std::string> register_scan(AppState& state, const std::string& scan_id, CancelFlag flag) {
  auto scans = lock_active_scans(state);
  // The flag is stored unchecked and cancel_scan dereferences it, so it must not be null.
  if (!scans) return std::unexpected(scans.error());
  (**scans)[scan_id] = std::move(flag);
  return {};
}

std::expected<bool, std::string> cancel_scan(AppState& state, const std::string& scan_id) {
  auto scans = state.active_scans->lock_shared();
  if (!scans) {
    log::err("[AppState] ⚠️ Failed to acquire read lock on active_scans (poisoned lock)");
    return std::unexpected(kPoisoned);
  }
  auto it = (*scans)->find(scan_id);
  if (it == (*scans)->end()) return false;
  // The shared lock is enough: the map is only read, and the flag itself is atomic.
  it->second->store(true);
  return true;
}

}  // namespace orlix::shell
