/*
 * Turns a read metadata record into a row of `assets`, either new or updated in place.
 * `take_texts` first renders the JSON columns and empties the heavy members of the record; the
 * insert and the update then bind those texts with the record's plain values through one shared
 * binder. The two statements differ in what an absent value does: the insert stores it as it is,
 * while the update keeps the stored value for some columns.
 */
#include "indexer/pass_records.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/statement.hpp"
#include "util/clock.hpp"

namespace orlix::indexer {
namespace {

// An empty `Group` counts as absent, so both fall back to the asset type.
std::string group_of(const OrlixAsset& r) { return r.group && !r.group->empty() ? *r.group : r.asset_type; }

// The values a record gives both of its statements, in the same order in each: sixteen from
// `head` on (name to type data), eight from `tail` on (sizes to folder structure).
void bind_record(db::Statement& st, const PreparedRecord& c, int head, int tail) {
  const OrlixAsset& r = *c.record;
  const RecordTexts& t = c.texts;
  // A record without an extent binds three empty values, which the update's COALESCE turns into
  // "keep the stored size".
  const auto approx = r.approx_size.value_or(ApproxSize{});
  st.bind(head, r.name).bind(head + 1, r.path).bind(head + 2, r.asset_type).bind(head + 3, r.asset_class);
  st.bind(head + 4, r.top_level_folder).bind(head + 5, r.file_size_kb);
  st.bind(head + 6, r.uses_plugin_content.value_or(false) ? 1 : 0).bind(head + 7, group_of(r));
  st.bind(head + 8, c.pictures.main_preview).bind(head + 9, approx.x).bind(head + 10, approx.y);
  st.bind(head + 11, approx.z).bind(head + 12, t.content_dependencies).bind(head + 13, t.dependency_sizes);
  st.bind(head + 14, t.plugin_dependencies).bind(head + 15, t.stats);
  st.bind(tail, kb_to_bytes(r.file_size_kb)).bind(tail + 1, kb_to_bytes(r.total_content_size_kb));
  st.bind(tail + 2, t.poly_count).bind(tail + 3, c.mtime).bind(tail + 4, r.source_file);
  st.bind(tail + 5, c.meta_dir_rel).bind(tail + 6, static_cast<std::int64_t>(c.pictures.count));
  st.bind(tail + 7, r.folder_structure);
}

}  // namespace

// `FileSizeKB` and `TotalContentSizeKB` in bytes: ten bits to the left. The reader refuses
// kilobytes whose bytes would not fit a signed 64-bit value, so nothing wraps.
std::int64_t kb_to_bytes(const std::optional<std::int64_t>& kb) {
  if (!kb) return 0;
  // Shifted as unsigned so that a negative count is well defined too: 3 gives 3072, -2 gives
  // -2048.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(*kb) << 10);
}

// Changes the record: a second call would find `Stats` and `ContentDependencies` gone and give no
// texts for them.
RecordTexts take_texts(OrlixAsset& record) {
  RecordTexts t{.content_dependencies = json_text(record.content_dependencies),
                .stats = json_text(record.stats),
                .plugin_dependencies = plugin_dependencies_to_json(record),
                .dependency_sizes = dependency_sizes_to_json(record),
                .poly_count = poly_count_from_json(record.stats)};
  // Only after all texts and the poly count are taken, since both come from these members; the
  // binder reads the texts alone, so the parsed trees can be freed here.
  record.content_dependencies.reset();
  record.stats.reset();
  return t;
}

std::expected<std::int64_t, std::string> insert_asset_row(db::Connection& conn, std::int64_t project_id,
                                                          const PreparedRecord& c) {
  auto st = conn.prepare(
      "INSERT INTO assets ( project_id, name, path, asset_type, asset_class, top_level_folder, file_size_kb, "
      "uses_plugin_content, asset_group, preview_path, approx_size_x, approx_size_y, approx_size_z, "
      "dependency_paths_json, dependency_sizes_json, plugin_dependencies_json, type_data_json, created_at, "
      "size_bytes, total_size_bytes, poly_count, mtime, rating, source_rel_path, meta_dir_rel, preview_count, "
      "folder_structure, description ) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, 0, ?, ?, ?, ?, ? )");
  if (!st) return std::unexpected("Failed to insert asset: " + st.error());
  // The three values only a new row has. `rating` is a literal 0 in the statement and takes no
  // number, so `mtime` is 22 and `source_rel_path` 23.
  st->bind(1, project_id).bind(18, clock::unix_seconds()).bind(27, nullptr);
  // The head fills 2 to 17 and the tail 19 to 26, around the creation time at 18.
  bind_record(*st, c, 2, 19);
  if (auto done = st->run(); !done) return std::unexpected("Failed to insert asset: " + done.error());
  return conn.last_insert_rowid();
}

std::expected<void, std::string> update_asset_row(db::Connection& conn, std::int64_t asset_id,
                                                  const PreparedRecord& c) {
  // Columns under COALESCE keep their value when the record gives none; the others are
  // overwritten, `dependency_sizes_json` with "{}" when the sizes are absent. `?16` reuses the
  // number of the `type_data_json` text, so the plain `?` after it is 19. Adding or moving a
  // placeholder shifts these numbers and the binder's offsets with them.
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
  // The head fills 1 to 16 and the tail 17 to 24, which leaves 25 for the id.
  bind_record(*st, c, 1, 17);
  st->bind(25, asset_id);
  if (auto done = st->run(); !done)
    return std::unexpected(fmt::format("Failed to update asset {}: {}", asset_id, done.error()));
  return {};
}

}  // namespace orlix::indexer
