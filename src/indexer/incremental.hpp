#pragma once
// The incremental index: the one entry through which every asset pass over a project runs. It
// checks that the project file can be reached and may be indexed, clears a project whose
// `OrlixLinkData` folder has gone, keeps two passes off one project with an expiring row of
// `project_locks` (renewed while the pass runs), and runs the asset pass.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/project_locks.hpp"
#include "indexer/asset_indexer.hpp"

namespace orlix::indexer {

// How the pass waits between lock tries, reads the lock's clock and learns that the program is
// closing. Tests give fixed ones; empty members mean sleeping, the wall clock and never.
struct IncrementalOptions {
  std::function<void(std::chrono::milliseconds)> sleep;
  db::LockClock clock;
  std::shared_ptr<const std::atomic<bool>> stopping;
  // Set when the call gave up because another pass held the lock through every try.
  bool* gave_up_on_lock = nullptr;
};

inline constexpr std::uint64_t kProjectLockTtl = 300;
// The key a pass locks its project under: the folded path key every version of the program
// takes it under (projects whose paths differ only in letter case merely wait for each other).
std::string project_lock_key(const std::string& uproject_path);
// The lock is renewed this often while the pass runs, well inside its life.
inline constexpr std::int64_t kLockRenewEvery = 60;

// Errors: "Invalid project path", "Project path unreachable: network timeout or cooldown",
// `registry::check_project_file`'s, "Failed to read OrlixLinkData folder: {}", "OrlixLinkData
// folder not found: {}", "Project '{}' is being processed by another operation. Please try again
// later.", "Project lock lost: {}", "Indexing stopped: the program is closing", and those of
// `delete_project_assets` and of the asset pass.
std::expected<IndexResult, std::string> index_project_incremental(
    db::Connection& conn, const std::string& uproject_path, const std::string& project_name,
    const std::optional<std::string>& engine_version, const AiHandles& ai, const IncrementalOptions& options = {});

}  // namespace orlix::indexer
