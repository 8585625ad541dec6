/*
 * Reads project rows into records for two lists, one query each. A RowReader takes the columns of
 * a row and is asked for an error only after the last one, so a record is kept only if the whole
 * row was readable.
 */
#include "registry/project_listing.hpp"

#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"

namespace orlix::registry {

std::expected<std::vector<ProjectRecord>, std::string> list_projects(db::Connection& conn) {
  // A NULL flag counts as reachable or as not trashed; the explicit IS NULL tests are needed
  // because a comparison with NULL is not true in SQL. Columns are read by position below, so
  // their order here must match the indexes 0 to 8.
  auto st = conn.prepare(
      "SELECT id, name, path, engine_version, indexed_at, asset_count, COALESCE(initial_collection_created, 0) as "
      "initial_collection_created, preview_path, COALESCE(is_favorite, 0) as is_favorite FROM projects WHERE "
      "(is_accessible = 1 OR is_accessible IS NULL) AND (is_deleted = 0 OR is_deleted IS NULL) ORDER BY last_seen_at "
      "DESC NULLS LAST, name ASC");
  if (!st) return std::unexpected(st.error());
  std::vector<ProjectRecord> out;
  db::sql::Rows rows(*st);
  for (const db::Statement& row : rows) {
    db::RowReader r(row);
    ProjectRecord rec{.id = r.int64(0),
                      .name = r.text(1),
                      .path = r.text(2),
                      .engine_version = r.opt_text(3),
                      .indexed_at = r.opt_int64(4),
                      .asset_count = r.int64(5),
                      .initial_collection_created = r.int32(6) != 0,
                      .preview_path = r.opt_text(7),
                      .is_favorite = r.int32(8) != 0};
    if (r.error()) return std::unexpected(*r.error());
    out.push_back(std::move(rec));
  }
  // A failing step also ends the loop, so only this check tells a complete list from a broken one.
  if (rows.error()) return std::unexpected(*rows.error());
  return out;
}

std::expected<std::vector<IndexedProjectSummary>, std::string> list_projects_with_assets(db::Connection& conn) {
  // A NULL asset_count fails this test too.
  auto st = conn.prepare("SELECT id, name, path, asset_count FROM projects WHERE asset_count > 0 ORDER BY name");
  if (!st) return std::unexpected("Failed to prepare statement: " + st.error());
  std::vector<IndexedProjectSummary> out;
  // A failing step ends the list with the rows read so far; rows of other types are passed over.
  for (const db::Statement& row : db::sql::Rows(*st)) {
    db::RowReader r(row);
    IndexedProjectSummary rec{r.int64(0), r.text(1), r.text(2), r.int64(3)};
    if (!r.error()) out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace orlix::registry
