#pragma once
// Project hint collection: the registry is refreshed from a full project discovery, and every
// discovered project with exported assets is queued for indexing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "indexer/asset_indexer.hpp"

namespace orlix::db {
class DbPool;
}
namespace orlix::shell {
class Shell;
}

namespace orlix::indexer {

class IndexQueue;

struct ScannedProject {
  std::string name;  // the file's stem, "Unknown" when it has none
  std::string path;  // the `.uproject` file
  std::optional<std::string> engine_version;
  bool has_orlix_link = false;          // OrlixLinkData holds something besides its id and temp files
  std::uint32_t orlix_asset_count = 0;  // *.json below OrlixLinkData but orlix_id.json, saturating
};

// The discovery the hint collection runs, handed in by start-up (a managed state).
struct ProjectDiscovery {
  std::function<std::vector<ScannedProject>()> scan;
};

// The link-data facts of one project file, as discovery reports them.
ScannedProject describe_project(const std::filesystem::path& uproject);

struct MergeOutcome {
  std::uint32_t added = 0;
  std::uint32_t updated = 0;
};

// Registers every discovered project in one write transaction. The reachability probes run
// before it begins, so a slow share never holds the library's write lock.
std::expected<MergeOutcome, std::string> merge_project_hints(db::DbPool& pool,
                                                             const std::vector<ScannedProject>& projects);

// The task after the command's answer: the merge, the events and the queued passes.
void run_hint_collection(shell::Shell& app, const std::vector<ScannedProject>& projects, const AiHandles& ai);

}  // namespace orlix::indexer
