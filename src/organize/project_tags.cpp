/*
 * Stores project tags and their assignments to projects in two tables, `project_tags` and
 * `project_tag_assignments`. Deletion only flips the `deleted` flag of the tag row, so reads that
 * want live tags have to filter on it, while assignments survive untouched. Listing and the
 * read-back after a revival share one row reader, which ties the column order of the three queries
 * to the record. Assigning and unassigning hand a two-placeholder statement to a common pair
 * writer.
 */
#include "organize/project_tags.hpp"

#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "organize/label_writes.hpp"
#include "util/expected.hpp"

namespace orlix::organize {

namespace {

// The LEFT JOIN keeps tags without assignments. Such a tag yields one row with a NULL
// `project_id`, which COUNT skips, so it lists with 0 where COUNT(*) would say 1.
constexpr std::string_view kLiveProjectTags =
    "SELECT t.id, t.name, t.created_at, COALESCE(COUNT(a.project_id), 0) as cnt FROM project_tags t "
    "LEFT JOIN project_tag_assignments a ON t.id = a.tag_id WHERE t.deleted = 0 "
    "GROUP BY t.id, t.name, t.created_at ORDER BY t.name";
constexpr std::string_view kDeletedProjectTags =
    "SELECT t.id, t.name, t.created_at, COALESCE(COUNT(a.project_id), 0) as cnt FROM project_tags t "
    "LEFT JOIN project_tag_assignments a ON t.id = a.tag_id WHERE t.deleted = 1 "
    "GROUP BY t.id, t.name, t.created_at ORDER BY t.name";
// Looks the tag up by id without a filter on `deleted`. The columns must stay in the order of the
// two list queries, because the same reader takes them.
constexpr std::string_view kOneProjectTag =
    "SELECT t.id, t.name, t.created_at, COALESCE(COUNT(a.project_id), 0) FROM project_tags t "
    "LEFT JOIN project_tag_assignments a ON t.id = a.tag_id WHERE t.id = ? GROUP BY t.id, t.name, t.created_at";

std::expected<ProjectTagRecord, std::string> read_project_tag(const db::Statement& row) {
  db::RowReader r(row);
  // The braces fill the record by position: id, name, creation time, count. The error is checked
  // once after the four reads, before the record is handed out.
  ProjectTagRecord tag{r.int64(0), r.text(1), r.int64(2), r.int64(3)};
  if (r.error()) return std::unexpected(*r.error());
  return tag;
}

}  // namespace

std::expected<std::vector<ProjectTagRecord>, std::string> list_project_tags(db::Connection& conn, bool deleted) {
  return read_labels(conn, deleted ? kDeletedProjectTags : kLiveProjectTags, read_project_tag);
}

std::expected<ProjectTagRecord, std::string> find_or_create_project_tag(db::Connection& conn, const std::string& name,
                                                                        std::int64_t created_at_ms) {
  // The names are unique under NOCASE, so at most one row matches.
  const auto found = ORLIX_TRY(revive_by_name(
      conn, "SELECT id, deleted, name FROM project_tags WHERE name = ? COLLATE NOCASE", "project_tags", name));
  // `found` holds the id of an existing tag. Its row is read again because the stored creation
  // time and the assignment count are not known here; `created_at_ms` is ignored on this path.
  if (found) {
    db::Statement back = ORLIX_TRY(db::sql::first_row(conn, kOneProjectTag, *found));
    return read_project_tag(back);
  }
  ORLIX_TRY(db::sql::execute(conn, "INSERT INTO project_tags (name, created_at, deleted) VALUES (?, ?, 0)", name,
                             created_at_ms));
  // The rowid belongs to the latest insert on this connection, so no other insert may come between
  // the two steps. A new tag has no assignments, hence the count of 0.
  return ProjectTagRecord{conn.last_insert_rowid(), name, created_at_ms, 0};
}

std::expected<void, std::string> assign_project_tags(db::Connection& conn, const std::vector<std::int64_t>& project_ids,
                                                     const std::vector<std::int64_t>& tag_ids) {
  // OR IGNORE lets a pair that is already assigned pass without an error. It does not cover
  // foreign-key violations, which still fail in SQLite.
  return write_pairs(conn, "INSERT OR IGNORE INTO project_tag_assignments (project_id, tag_id) VALUES (?, ?)",
                     project_ids, tag_ids);
}

std::expected<void, std::string> unassign_project_tags(db::Connection& conn,
                                                       const std::vector<std::int64_t>& project_ids,
                                                       const std::vector<std::int64_t>& tag_ids) {
  return write_pairs(conn, "DELETE FROM project_tag_assignments WHERE project_id = ? AND tag_id = ?", project_ids,
                     tag_ids);
}

std::expected<void, std::string> set_project_tag_state(db::Connection& conn, std::int64_t tag_id,
                                                       ProjectTagState state) {
  // Only the chosen branch runs its UPDATE; the two differ in the flag and in the error prefix.
  // Setting a state the tag already has succeeds.
  const std::int64_t changed =
      state == ProjectTagState::Deleted
          ? ORLIX_TRY_WITH(db::sql::execute(conn, "UPDATE project_tags SET deleted = 1 WHERE id = ?", tag_id),
                           "Failed to soft-delete project tag: {}")
          : ORLIX_TRY_WITH(db::sql::execute(conn, "UPDATE project_tags SET deleted = 0 WHERE id = ?", tag_id),
                           "Failed to restore project tag: {}");
  // The statement counts the row it matched even when the flag stays: none is no tag.
  if (changed == 0) return std::unexpected(fmt::format("Project tag not found: {}", tag_id));
  return {};
}

std::expected<std::vector<std::int64_t>, std::string> live_project_tag_ids(db::Connection& conn,
                                                                           std::int64_t project_id) {
  // The join is needed because a soft-deleted tag keeps its assignments: without the `deleted`
  // test its id would still be returned.
  db::Statement st = ORLIX_TRY(db::sql::prepare_bound(conn,
                                                      "SELECT a.tag_id FROM project_tag_assignments a "
                                                      "JOIN project_tags t ON a.tag_id = t.id "
                                                      "WHERE a.project_id = ? AND t.deleted = 0",
                                                      project_id));
  std::vector<std::int64_t> ids;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) ids.push_back(row.column_int64(0));
  // The loop also ends when a step fails, so without this check a partial list would pass for a
  // complete one.
  if (rows.error()) return std::unexpected(*rows.error());
  return ids;
}

}  // namespace orlix::organize
