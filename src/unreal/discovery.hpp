#pragma once
// Project discovery: which Unreal projects exist on this machine. The hint sources give roots
// and named project files; the roots are walked two levels deep, one worker per file system;
// every project file gives one record, one record is kept per project id, and the list comes
// back sorted by name. The cancellable form reads a scan's flag at fixed points and gives none
// once it sees it set.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/record.hpp"

namespace orlix::platform {
struct MachineRoots;
}

namespace orlix::unreal {

// One discovered project. `path` holds the file system's bytes; the written form reads
// sequences that are not UTF-8 as U+FFFD.
struct ScannedProject {
  std::string name;
  std::string path{};
  std::optional<std::string> engine_version{};
  bool has_orlix_link = false;
  std::uint32_t orlix_asset_count = 0;
  std::optional<std::string> uuid{};
};
inline auto describe(std::type_identity<ScannedProject>) {
  using S = ScannedProject;
  return record<S>("ScannedProject", field("name", &S::name), field("path", &S::path),
                   field("engine_version", &S::engine_version), field("has_orlix_link", &S::has_orlix_link),
                   field("orlix_asset_count", &S::orlix_asset_count), field("uuid", &S::uuid));
}

// A scan's cancel flag as discovery reads it; null: never cancelled.
using CancelView = const std::atomic<bool>*;

// Folder names that no walk enters (ASCII case ignored).
bool is_skipped_folder_name(std::string_view name);
// A walk entry's name that is a project file: valid text, at least 9 bytes, ending ".uproject"
// or ".UPROJECT".
bool is_uproject_name(std::string_view name);

// Sorted by path components, duplicates removed, roots lying under another root dropped.
std::vector<std::filesystem::path> prune_scan_roots(std::vector<std::filesystem::path> roots);
// The text rule of the root groups: "\\NETWORK" for shares, else the first two characters.
std::string scan_root_group(const std::string& root_text);
// The group a root is walked in here: one per file system (device), network file systems all
// in "\\NETWORK".
std::string root_group_key(const std::filesystem::path& root);

// `.uproject` files up to `max_depth` levels below the root; none when cancelled.
std::vector<std::filesystem::path> walk_scan_root(const std::filesystem::path& root, unsigned max_depth);
std::optional<std::vector<std::filesystem::path>> walk_scan_root_cancellable(const std::filesystem::path& root,
                                                                             unsigned max_depth, CancelView flag);

std::filesystem::path strip_extended_prefix(const std::filesystem::path& path);
std::optional<ScannedProject> build_scanned_project(const std::filesystem::path& uproject);
std::uint32_t count_link_data_assets(const std::filesystem::path& folder);
std::vector<ScannedProject> dedupe_projects_by_uuid(std::vector<ScannedProject> records);
void sort_scanned_projects(std::vector<ScannedProject>& records);

// Joins per-root lists, or gives none as soon as the flag is seen set before an item.
std::optional<std::vector<std::filesystem::path>> gather_walk_results_unless_cancelled(
    std::vector<std::vector<std::filesystem::path>> lists, CancelView flag);
std::optional<std::vector<ScannedProject>> gather_projects_unless_cancelled(
    std::vector<std::optional<ScannedProject>> records, CancelView flag);

std::vector<ScannedProject> scan_for_projects(const platform::MachineRoots& roots);
std::optional<std::vector<ScannedProject>> scan_for_projects_cancellable(const platform::MachineRoots& roots,
                                                                         CancelView flag);
// The same for this machine (no home folder: the launcher cache alone).
std::vector<ScannedProject> scan_for_projects();
// Either form: plain when `flag` is null; `roots` null reads the launcher cache alone.
std::optional<std::vector<ScannedProject>> discover_projects(const platform::MachineRoots* roots, CancelView flag);

}  // namespace orlix::unreal
