#pragma once
// The project lists the page shows: the projects workspace (active, reachable projects, most
// recently seen first) and the projects that hold indexed assets (for the asset tree).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>
#include "util/record.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::registry {

struct ProjectRecord {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  std::optional<std::string> engine_version;
  std::optional<std::int64_t> indexed_at;
  std::int64_t asset_count = 0;
  bool initial_collection_created = false;
  std::optional<std::string> preview_path;
  bool is_favorite = false;
};
inline auto describe(std::type_identity<ProjectRecord>) {
  return record<ProjectRecord>(
      "ProjectRecord", field("id", &ProjectRecord::id), field("name", &ProjectRecord::name),
      field("path", &ProjectRecord::path), field("engineVersion", &ProjectRecord::engine_version),
      field("indexedAt", &ProjectRecord::indexed_at), field("assetCount", &ProjectRecord::asset_count),
      field("initialCollectionCreated", &ProjectRecord::initial_collection_created),
      field("previewPath", &ProjectRecord::preview_path), field("isFavorite", &ProjectRecord::is_favorite));
}

struct IndexedProjectSummary {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  std::int64_t asset_count = 0;
};
inline auto describe(std::type_identity<IndexedProjectSummary>) {
  return record<IndexedProjectSummary>(
      "IndexedProjectSummary", field("id", &IndexedProjectSummary::id), field("name", &IndexedProjectSummary::name),
      field("path", &IndexedProjectSummary::path), field("asset_count", &IndexedProjectSummary::asset_count));
}

// Projects neither in the trash nor found unreachable. All or nothing: a row that cannot be
// read fails the list with the database's own text.
std::expected<std::vector<ProjectRecord>, std::string> list_projects(db::Connection& conn);

// Projects with at least one indexed asset, by name, trashed and unreachable ones included.
// Unreadable rows are left out; a failure while stepping answers the rows read before it.
std::expected<std::vector<IndexedProjectSummary>, std::string> list_projects_with_assets(db::Connection& conn);

}  // namespace orlix::registry
