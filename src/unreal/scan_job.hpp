#pragma once
// The streaming project scan (projects open in an editor first, then everything discovery
// finds, each as one event) and the indexing of every discovered project.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "indexer/asset_indexer.hpp"
#include "indexer/incremental.hpp"
#include "platform/machine_roots.hpp"
#include "shell/command.hpp"
#include "unreal/discovery.hpp"
#include "unreal/open_editors.hpp"
#include "util/json.hpp"

namespace orlix::db {
class DbPool;
}

namespace orlix::unreal {

struct ScanCandidate {
  std::string name;
  std::string path;
  std::optional<std::string> engine_version;
  bool has_orlix_link = false;
  std::uint32_t orlix_asset_count = 0;
  std::string source;  // "open" or "scanned"
};
inline auto describe(std::type_identity<ScanCandidate>) {
  using S = ScanCandidate;
  return record<S>("ScanCandidate", field("name", &S::name), field("path", &S::path),
                   field("engineVersion", &S::engine_version), field("hasOrlixLink", &S::has_orlix_link),
                   field("orlixAssetCount", &S::orlix_asset_count), field("source", &S::source));
}

// A scan's events, each named by its prefix and the scan's id: one candidate per project, then
// exactly one of complete, cancelled or (from the command, when the job fails) the error's text.
inline constexpr shell::EventPattern<ScanCandidate> kScanUpdate{"scan_update_"};
inline constexpr shell::EventPattern<std::nullptr_t> kScanComplete{"scan_complete_"};
inline constexpr shell::EventPattern<std::nullptr_t> kScanCancelled{"scan_cancelled_"};
inline constexpr shell::EventPattern<std::string> kScanError{"scan_error_"};

ScanCandidate to_scan_candidate(ScannedProject project);

// Keys of the projects sent as open: each path (a covered share in its mapped-drive form)
// lower-cased with the full Unicode mapping.
std::set<std::string> open_project_path_keys(const std::vector<OpenEditorProject>& open);

// Where a scan's events go: the full event name and its payload.
using ScanEmit = std::function<void(const std::string& name, const Json& payload)>;

// What the job reads of the machine. The commands read the machine afresh on every call unless
// a `ScanSources` is managed in the shell (tests give a fake home and process table that way).
struct ScanSources {
  std::optional<platform::MachineRoots> roots;
  std::function<std::vector<OpenEditorProject>()> open_editors;  // empty: the roots' process table
};
ScanSources machine_scan_sources();

// The job of one streaming scan. Ends with `kScanComplete` or `kScanCancelled` for the id; the
// pool may be null (no id upkeep).
std::expected<void, std::string> run_project_scan(const ScanEmit& emit, const std::string& scan_id,
                                                  const std::atomic<bool>& flag, db::DbPool* pool,
                                                  const ScanSources& sources);

// Indexes every discovered project that has exported assets, one after another on one
// connection; `indexed` hears each project that was registered.
std::expected<std::vector<indexer::IndexResult>, std::string> index_all_projects_body(
    db::DbPool& pool, const indexer::AiHandles& ai, const ScanSources& sources,
    const indexer::IncrementalOptions& options, const std::function<void(const std::string& uproject)>& indexed);

}  // namespace orlix::unreal
