#pragma once
// Figures over a selection of assets, the library's asset types, and the check of single
// assets' files on disk.
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <vector>

#include "db/connection.hpp"
#include "util/record.hpp"

namespace orlix::library {

struct AggregatedProperties {
  std::int64_t total_size = 0;
  std::vector<std::string> types;
  std::vector<std::string> common_tags;
  std::int64_t mixed_tags_count = 0;
  std::vector<std::string> common_collections;
  std::int64_t mixed_collections_count = 0;
  std::int64_t total_poly_count = 0;
};
inline auto describe(std::type_identity<AggregatedProperties>) {
  using A = AggregatedProperties;
  return record<A>("AggregatedProperties", field("totalSize", &A::total_size), field("types", &A::types),
                   field("commonTags", &A::common_tags), field("mixedTagsCount", &A::mixed_tags_count),
                   field("commonCollections", &A::common_collections),
                   field("mixedCollectionsCount", &A::mixed_collections_count),
                   field("totalPolyCount", &A::total_poly_count));
}

// Summed size and polygon count (plain sums), the distinct types (`asset_class`, else
// `asset_type`), and the live tags and non-system collections shared by as many selected assets
// as `ids` has entries (duplicates and ids without a row included), the others counted as
// mixed. Four statements, no transaction. Errors: "No assets selected" (before any query),
// "Failed to prepare size query: {}", "Failed to execute size query: {}" (a total that cannot
// be computed is never answered as 0), "Failed to prepare types query: {}", "Failed to query
// types: {}", "Failed to prepare tags agg query: {}", "Failed to execute tags agg query: {}",
// "Failed to prepare collections agg query: {}", "Failed to execute collections agg query: {}".
// A list row that does not read is passed over.
std::expected<AggregatedProperties, std::string> aggregate_selection_properties(db::Connection& conn,
                                                                                const std::vector<std::int64_t>& ids);

// The selection query of `calculate_unique_size` for a JSON array of ids.
inline constexpr const char* kSelectionSizeQuery =
    "SELECT source_rel_path, size_bytes, dependency_sizes_json FROM assets WHERE id IN (SELECT value FROM "
    "json_each(?))";

// Every non-empty `asset_type` once, in SQLite's byte order. Errors: "Failed to prepare
// statement: {}", "Failed to query asset types: {}".
std::expected<std::vector<std::string>, std::string> list_asset_types(db::Connection& conn);

struct SourceCheck {
  std::int64_t asset_id = 0;
  std::string status;  // "Ok", "MissingSource" or "Removed"
};
inline auto describe(std::type_identity<SourceCheck>) {
  return record<SourceCheck>("SourceCheck", field("assetId", &SourceCheck::asset_id),
                             field("status", &SourceCheck::status));
}

// One status per listed asset of the project, in the query's order (ids of other projects or
// without a row give none). All rows are read before the disk is looked at, and the project
// folder must answer `path_reachable_with_timeout` first, so that a share that is slow or gone
// never makes its assets look removed. An asset is "Removed" only when its metadata folder does
// not exist, or its `<name>.json` does not and no other metadata file in that folder carries the
// asset's match key; a failed look counts as present. Without a stored metadata folder, or with
// a name that is not one plain file-name component, only the source decides ("Ok" or
// "MissingSource"). The source counts as present below the project folder or below its
// `Content`. Removed assets go to `batch_delete_assets` in one call; its failure is printed
// ("[ValidateSources] ⚠️ Failed to delete assets: {}") and the statuses stand. Errors: "Project
// not found: {}", "Invalid project path", "Project path unreachable: network timeout or
// cooldown", the database's text alone for the asset query (nothing deleted then).
std::expected<std::vector<SourceCheck>, std::string> check_asset_sources(db::Connection& conn,
                                                                         const std::vector<std::int64_t>& ids,
                                                                         std::int64_t project_id);

}  // namespace orlix::library
