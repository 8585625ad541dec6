#include "indexer/pass_records.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/statement.hpp"
#include "util/clock.hpp"

namespace orlix::indexer {
namespace {

std::string group_of(const OrlixAsset& r) { return r.group && !r.group->empty() ? *r.group : r.asset_type; }

}  // namespace

// `FileSizeKB` and `TotalContentSizeKB` in bytes: ten bits to the left. The reader refuses
// kilobytes whose bytes would not fit a signed 64-bit value, so nothing wraps.
std::int64_t kb_to_bytes(const std::optional<std::int64_t>& kb) {
  if (!kb) return 0;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(*kb) << 10);
}

RecordTexts take_texts(OrlixAsset& record) {
  RecordTexts t{.content_dependencies = json_text(record.content_dependencies),
                .stats = json_text(record.stats),
                .plugin_dependencies = plugin_dependencies_to_json(record),
                .dependency_sizes = dependency_sizes_to_json(record),
                .poly_count = poly_count_from_json(record.stats)};
  record.content_dependencies.reset();
  record.stats.reset();
  return t;
}

std::expected<std::int64_t, std::string> insert_asset_row(db::Connection& conn, std::int64_t project_id,
                                                          const PreparedRecord& c) {
  const OrlixAsset& r = *c.record;
  const RecordTexts& t = c.texts;
  const auto approx = r.approx_size.value_or(ApproxSize{});
  auto st = conn.prepare(
      "INSERT INTO assets ( project_id, name, path, asset_type, asset_class, top_level_folder, file_size_kb, "
      "uses_plugin_content, asset_group, preview_path, approx_size_x, approx_size_y, approx_size_z, "
      "dependency_paths_json, dependency_sizes_json, plugin_dependencies_json, type_data_json, created_at, "
      "size_bytes, total_size_bytes, poly_count, mtime, rating, source_rel_path, meta_dir_rel, preview_count, "
      "folder_structure, description ) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, 0, ?, ?, ?, ?, ? )");
  if (!st) return std::unexpected("Failed to insert asset: " + st.error());
  st->bind(1, project_id).bind(2, r.name).bind(3, r.path).bind(4, r.asset_type).bind(5, r.asset_class);
  st->bind(6, r.top_level_folder).bind(7, r.file_size_kb).bind(8, r.uses_plugin_content.value_or(false) ? 1 : 0);
  st->bind(9, group_of(r)).bind(10, c.pictures.main_preview).bind(11, approx.x).bind(12, approx.y);
  st->bind(13, approx.z).bind(14, t.content_dependencies).bind(15, t.dependency_sizes);
  st->bind(16, t.plugin_dependencies).bind(17, t.stats).bind(18, clock::unix_seconds());
  st->bind(19, kb_to_bytes(r.file_size_kb)).bind(20, kb_to_bytes(r.total_content_size_kb));
  st->bind(21, t.poly_count).bind(22, c.mtime).bind(23, r.source_file);
  st->bind(24, c.meta_dir_rel).bind(25, static_cast<std::int64_t>(c.pictures.count));
  st->bind(26, r.folder_structure).bind(27, nullptr);
  if (auto done = st->run(); !done) return std::unexpected("Failed to insert asset: " + done.error());
  return conn.last_insert_rowid();
}

std::expected<void, std::string> update_asset_row(db::Connection& conn, std::int64_t asset_id,
                                                  const PreparedRecord& c) {
  const OrlixAsset& r = *c.record;
  const RecordTexts& t = c.texts;
  const auto approx = r.approx_size.value_or(ApproxSize{});
  auto st = conn.prepare(
      "UPDATE assets SET name = ?, path = ?, asset_type = ?, asset_class = ?, top_level_folder = ?, "
      "file_size_kb = ?, uses_plugin_content = ?, asset_group = ?, preview_path = ?, approx_size_x = "
      "COALESCE(?, approx_size_x), approx_size_y = COALESCE(?, approx_size_y), approx_size_z = COALESCE(?, "
      "approx_size_z), dependency_paths_json = COALESCE(?, dependency_paths_json), dependency_sizes_json = ?, "
      "plugin_dependencies_json = COALESCE(?, plugin_dependencies_json), type_data_json = COALESCE(?, "
      "type_data_json), size_bytes = ?, total_size_bytes = ?, "
      // The poly count is read from the same `Stats` as `type_data_json`: a file without
      // them keeps both as they were.
      "poly_count = CASE WHEN ?16 IS NULL THEN poly_count ELSE ? END, mtime = ?, source_rel_path = ?, "
      "meta_dir_rel = ?, preview_count = ?, folder_structure = ? WHERE id = ?");
  if (!st) return std::unexpected(fmt::format("Failed to update asset {}: {}", asset_id, st.error()));
  st->bind(1, r.name).bind(2, r.path).bind(3, r.asset_type).bind(4, r.asset_class).bind(5, r.top_level_folder);
  st->bind(6, r.file_size_kb).bind(7, r.uses_plugin_content.value_or(false) ? 1 : 0).bind(8, group_of(r));
  st->bind(9, c.pictures.main_preview).bind(10, approx.x).bind(11, approx.y).bind(12, approx.z);
  st->bind(13, t.content_dependencies).bind(14, t.dependency_sizes);
  st->bind(15, t.plugin_dependencies).bind(16, t.stats);
  st->bind(17, kb_to_bytes(r.file_size_kb)).bind(18, kb_to_bytes(r.total_content_size_kb));
  st->bind(19, t.poly_count).bind(20, c.mtime).bind(21, r.source_file);
  st->bind(22, c.meta_dir_rel).bind(23, static_cast<std::int64_t>(c.pictures.count));
  st->bind(24, r.folder_structure).bind(25, asset_id);
  if (auto done = st->run(); !done)
    return std::unexpected(fmt::format("Failed to update asset {}: {}", asset_id, done.error()));
  return {};
}

}  // namespace orlix::indexer
