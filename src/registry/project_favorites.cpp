/*
 * Inverts a project's favourite mark with a single statement on the caller's connection, and turns
 * each database failure into a message that says which stage failed.
 */
#include "registry/project_favorites.hpp"

#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace orlix::registry {

std::expected<bool, std::string> flip_project_favorite(db::Connection& conn, std::int64_t project_id) {
  // One statement flips and reads back, so two toggles at once each answer their own result.
  auto st = conn.prepare(
      "UPDATE projects SET is_favorite = CASE WHEN COALESCE(is_favorite, 0) = 0 THEN 1 ELSE 0 END WHERE id = ? "
      "RETURNING is_favorite");
  if (!st) return std::unexpected("Failed to toggle favorite: " + st.error());
  st->bind(1, project_id);
  auto row = st->step();
  if (!row) return std::unexpected("Failed to toggle favorite: " + row.error());
  // The UPDATE returns no row when no project has this id, so an unknown id is an error, not
  // `false`.
  if (!*row) return std::unexpected(std::string("Failed to read favorite state: Query returned no rows"));
  db::RowReader r(*st);
  // Read while the statement still stands on the returned row, before run() is called on it.
  const std::int32_t state = r.int32(0);
  if (auto done = st->run(); !done) return std::unexpected("Failed to toggle favorite: " + done.error());
  if (r.error()) return std::unexpected("Failed to read favorite state: " + *r.error());
  return state != 0;
}

}  // namespace orlix::registry
