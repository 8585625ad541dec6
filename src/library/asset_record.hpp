#pragma once
// One asset as the page receives it: every item of a listing page and every record of the
// details. Its 34 members are always written, in this order; an empty optional is null.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "db/statement.hpp"
#include "db/system_ids.hpp"
#include "util/record.hpp"

namespace orlix::library {

struct AssetRecord {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  std::string asset_type;
  std::optional<std::string> asset_class;
  std::optional<std::string> top_level_folder;
  std::optional<std::int64_t> file_size_kb;
  std::optional<std::string> preview_path;
  std::int32_t preview_count = 0;
  std::vector<std::string> tags;
  std::vector<std::string> collections;
  std::int64_t project_id = 0;
  std::string project_name;
  std::int64_t size_bytes = 0;
  std::int64_t total_size_bytes = 0;
  std::int64_t poly_count = 0;
  std::int64_t mtime = 0;
  std::int64_t rating = 0;
  std::int64_t created_at = 0;
  bool is_favorite = false;
  std::optional<std::string> folder_structure;
  bool uses_plugin_content = false;
  std::optional<std::string> dimensions;
  std::optional<std::string> description;
  std::optional<std::string> project_engine_version;
  std::string project_path;
  std::optional<std::string> asset_group;
  std::optional<double> approx_size_x;
  std::optional<double> approx_size_y;
  std::optional<double> approx_size_z;
  std::optional<std::string> dependency_paths_json;
  std::optional<std::string> dependency_sizes_json;
  std::optional<std::string> plugin_dependencies_json;
  std::optional<std::string> type_data_json;
};

inline auto describe(std::type_identity<AssetRecord>) {
  using A = AssetRecord;
  return record<A>(
      "AssetRecord", field("id", &A::id), field("name", &A::name), field("path", &A::path),
      field("assetType", &A::asset_type), field("assetClass", &A::asset_class),
      field("topLevelFolder", &A::top_level_folder), field("fileSizeKb", &A::file_size_kb),
      field("previewPath", &A::preview_path), field("previewCount", &A::preview_count), field("tags", &A::tags),
      field("collections", &A::collections), field("projectId", &A::project_id), field("projectName", &A::project_name),
      field("sizeBytes", &A::size_bytes), field("totalSizeBytes", &A::total_size_bytes),
      field("polyCount", &A::poly_count), field("mtime", &A::mtime), field("rating", &A::rating),
      field("createdAt", &A::created_at), field("isFavorite", &A::is_favorite),
      field("folderStructure", &A::folder_structure), field("usesPluginContent", &A::uses_plugin_content),
      field("dimensions", &A::dimensions), field("description", &A::description),
      field("projectEngineVersion", &A::project_engine_version), field("projectPath", &A::project_path),
      field("assetGroup", &A::asset_group), field("approxSizeX", &A::approx_size_x),
      field("approxSizeY", &A::approx_size_y), field("approxSizeZ", &A::approx_size_z),
      field("dependencyPathsJson", &A::dependency_paths_json), field("dependencySizesJson", &A::dependency_sizes_json),
      field("pluginDependenciesJson", &A::plugin_dependencies_json), field("typeDataJson", &A::type_data_json));
}

// The record's columns as the details query selects them (31 columns); the caller appends the
// FROM and WHERE.
inline constexpr const char* kDetailColumns =
    "SELECT a.id, a.name, a.path, a.asset_type, a.asset_class, a.top_level_folder, a.file_size_kb, a.preview_path, "
    "a.preview_count, a.project_id, p.name as project_name, a.size_bytes, a.total_size_bytes, a.poly_count, "
    "a.mtime, a.rating, a.created_at, (EXISTS (SELECT 1 FROM asset_collections ac_fav WHERE ac_fav.asset_id = a.id "
    "AND ac_fav.collection_id = " ORLIX_FAVORITES_ID_SQL
    ")) as is_favorite, a.folder_structure, a.uses_plugin_content, "
    "a.description, p.engine_version as project_engine_version, p.path as project_path, a.asset_group, "
    "a.approx_size_x, a.approx_size_y, a.approx_size_z, a.dependency_paths_json, a.dependency_sizes_json, "
    "a.plugin_dependencies_json, a.type_data_json";

// The record of one details row, `tags` and `collections` left empty; the error is the read
// error of the first column that fails.
std::expected<AssetRecord, std::string> map_detail_row(const db::Statement& row);

// "XxYxZ" of the approximate sizes, each rounded half to even; none when no size is above 0.
std::optional<std::string> format_dimensions(std::optional<double> x, std::optional<double> y, std::optional<double> z);

// The preview path as stored, normalised for this machine; a change is printed.
std::string normalized_preview_path(const std::string& stored);

}  // namespace orlix::library
