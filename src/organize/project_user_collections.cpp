/*
 * Keeps the tree of project collections in `project_user_collections`, where `parent_id` links a
 * child to its parent, and the projects they hold in `project_collection_members`. Deleting a
 * collection and moving collections touch several rows that must agree, so each runs in an
 * immediate transaction that takes effect only at its commit; an early return before that undoes
 * it. Membership changes run pair by pair without a transaction of their own and answer how many
 * rows changed. The tree is kept free of loops by walking up the parents after a batch of moves
 * and before its commit.
 */
#include "organize/project_user_collections.hpp"

#include <sqlite3.h>

#include <unordered_set>

#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "util/expected.hpp"

namespace orlix::organize {

std::expected<std::vector<ProjectCollectionRecord>, std::string> list_project_collections(db::Connection& conn) {
  // The count comes from a subquery per collection, so an empty collection is listed with 0.
  // Siblings with equal order indexes fall back to their names.
  db::Statement st = ORLIX_TRY_WITH(
      conn.prepare("SELECT c.id, c.name, c.parent_id, c.order_index, c.color, c.created_at, c.updated_at, "
                   "(SELECT COUNT(*) FROM project_collection_members m WHERE m.collection_id = c.id) "
                   "FROM project_user_collections c ORDER BY c.order_index ASC, c.name ASC"),
      "Failed to prepare list_project_collections: {}");
  std::vector<ProjectCollectionRecord> out;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    db::RowReader r(row);
    ProjectCollectionRecord c;
    c.id = r.text(0);
    c.name = r.text(1);
    c.parent_id = r.opt_text(2);
    c.order_index = r.int64(3);
    c.color = r.opt_text(4);
    c.created_at = r.int64(5);
    c.updated_at = r.int64(6);
    c.count = r.int64(7);
    // One check covers the eight reads above. It stands before the push, so a record with an
    // unreadable column never enters the list.
    if (r.error()) return std::unexpected("Failed to read project collection row: " + *r.error());
    out.push_back(std::move(c));
  }
  if (rows.error()) return std::unexpected("Failed to read project collection row: " + *rows.error());
  return out;
}

std::expected<ProjectCollectionRecord, std::string> create_project_collection(
    db::Connection& conn, const std::string& id, const std::string& name, const std::optional<std::string>& parent_id,
    const std::optional<std::string>& color, std::int64_t now) {
  // IS matches NULL with NULL: a top-level collection is placed among the top-level ones. A
  // failed read places it first rather than failing the creation.
  std::int64_t order_index = 0;
  // MAX over no siblings is NULL, which COALESCE turns into -1, so the first child gets 0. With
  // siblings at 0, 1 and 4 the new one gets 5: gaps are not filled.
  if (auto top = db::sql::first_row(
          conn, "SELECT COALESCE(MAX(order_index), -1) FROM project_user_collections WHERE parent_id IS ?", parent_id);
      top && top->column_type(0) == db::ColumnType::Integer)
    order_index = top->column_int64(0) + 1;
  ORLIX_TRY_WITH(db::sql::execute(conn,
                                  "INSERT INTO project_user_collections (id, name, parent_id, order_index, color, "
                                  "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                  id, name, parent_id, order_index, color, now, now),
                 "Failed to create project collection: {}");
  // Built from the arguments rather than read back. The count is 0 because a new collection has no
  // members, and both times are `now`, as in the insert.
  return ProjectCollectionRecord{id, name, parent_id, order_index, color, 0, now, now};
}

std::expected<bool, std::string> rename_project_collection(db::Connection& conn, const std::string& id,
                                                           const std::string& new_name, std::int64_t now) {
  const std::int64_t changed = ORLIX_TRY_WITH(
      db::sql::execute(conn, "UPDATE project_user_collections SET name = ?, updated_at = ? WHERE id = ?", new_name, now,
                       id),
      "Failed to rename project collection: {}");
  // No matching row is not an error: an unknown id gives false.
  return changed != 0;
}

std::expected<bool, std::string> delete_project_collection(db::Connection& conn, const std::string& id) {
  auto tx = ORLIX_TRY_WITH(db::Transaction::begin(conn, db::Transaction::Kind::Immediate),
                           "Failed to start transaction: {}");
  // The memberships and the children's links go first, so nothing points at the collection any
  // more when its own row is deleted.
  ORLIX_TRY_WITH(db::sql::execute(conn, "DELETE FROM project_collection_members WHERE collection_id = ?", id),
                 "Failed to delete project collection members: {}");
  // Only direct children change. If B is under A and C under B, deleting A puts B at the top level
  // and leaves C under B. The children keep their `order_index`, which may equal that of another
  // top-level collection; the listing then sorts the two by name.
  ORLIX_TRY_WITH(db::sql::execute(conn, "UPDATE project_user_collections SET parent_id = NULL WHERE parent_id = ?", id),
                 "Failed to orphan children: {}");
  const std::int64_t removed = ORLIX_TRY_WITH(
      db::sql::execute(conn, "DELETE FROM project_user_collections WHERE id = ?", id),
      "Failed to delete project collection: {}");
  // `removed` is answered only after the commit has succeeded, so true means the deletion is in
  // the database.
  ORLIX_TRY_WITH(tx.commit(), "Failed to commit transaction: {}");
  return removed > 0;
}

namespace {

// Runs `sql` (project id, collection id[, now]) once per project id and adds up the rows it
// changed. A foreign-key refusal counts 0: the pair names a project or collection that is gone.
template <class... Extra>
std::expected<std::int64_t, std::string> count_member_writes(db::Connection& conn, std::string_view sql,
                                                             const std::vector<std::int64_t>& project_ids,
                                                             const std::string& collection_id, const Extra&... extra) {
  // Counts changed rows, not ids. Adding the projects 4, 9 and 4 when 9 does not exist and 4 is
  // not yet a member gives 1: the first 4 inserts a row, 9 is refused and skipped, and the
  // repeated 4 changes nothing.
  std::int64_t total = 0;
  for (const std::int64_t project_id : project_ids) {
    // The error code describes the latest call on the connection, so it has to be read right after
    // a failed write, before another statement runs.
    auto changed = db::sql::execute(conn, sql, project_id, collection_id, extra...);
    if (changed) {
      total += *changed;
    } else if (conn.extended_errcode() != SQLITE_CONSTRAINT_FOREIGNKEY) {
      return std::unexpected(changed.error());
    }
  }
  return total;
}

}  // namespace

std::expected<std::int64_t, std::string> add_projects_to_collection(db::Connection& conn,
                                                                    const std::vector<std::int64_t>& project_ids,
                                                                    const std::string& collection_id,
                                                                    std::int64_t now) {
  // OR IGNORE skips a pair that already exists, but SQLite still reports a foreign-key violation
  // under it. That is why the helper has to handle the refusal itself.
  return count_member_writes(
      conn, "INSERT OR IGNORE INTO project_collection_members (project_id, collection_id, added_at) VALUES (?, ?, ?)",
      project_ids, collection_id, now);
}

std::expected<std::int64_t, std::string> remove_projects_from_collection(db::Connection& conn,
                                                                         const std::vector<std::int64_t>& project_ids,
                                                                         const std::string& collection_id) {
  return count_member_writes(conn, "DELETE FROM project_collection_members WHERE project_id = ? AND collection_id = ?",
                             project_ids, collection_id);
}

namespace {

// True when the parent chain above `id` comes back to `id` (or runs into any loop).
std::expected<bool, std::string> forms_cycle(db::Connection& conn, const std::string& id) {
  // Starts with `id` itself, so a chain that returns to it is caught like any other repeat. Each
  // pass either returns or adds a new id, so the walk ends even on a loop that does not contain
  // `id`.
  std::unordered_set<std::string> seen{id};
  std::string current = id;
  while (true) {
    db::Statement st = ORLIX_TRY(
        db::sql::prepare_bound(conn, "SELECT parent_id FROM project_user_collections WHERE id = ?", current));
    // A NULL parent is the top level, and no row means that the id names no collection; both end
    // the chain without a loop. The column is read only once a row is there.
    if (!ORLIX_TRY(st.step()) || st.column_is_null(0)) return false;
    current = st.column_text(0);
    // With A under B and B under A, the walk from A adds B, then reaches A, which is already in
    // the set, and returns true.
    if (!seen.insert(current).second) return true;
  }
}

}  // namespace

std::expected<void, std::string> update_project_collection_hierarchy(db::Connection& conn,
                                                                     const std::vector<HierarchyUpdate>& updates,
                                                                     std::int64_t now) {
  auto tx = ORLIX_TRY_WITH(db::Transaction::begin(conn, db::Transaction::Kind::Immediate),
                           "Failed to start transaction: {}");
  // The moves are applied in the order given, so for an id that appears twice the last one wins.
  // An intermediate loop is allowed: if B is under A, moving A under B and then B to the top level
  // passes through a loop but ends without one.
  for (const auto& [id, parent_id, order_index] : updates) {
    auto r = db::sql::execute(conn,
                              "UPDATE project_user_collections SET parent_id = ?, order_index = ?, updated_at = ? "
                              "WHERE id = ?",
                              parent_id, order_index, now, id);
    if (!r) return std::unexpected(fmt::format("Failed to update hierarchy for {}: {}", id, r.error()));
  }
  // Checked after the whole batch: a drag arrives as one group, and only its end state counts.
  for (const auto& update : updates) {
    // A new loop must contain a collection whose parent was changed, so walking up from the moved
    // ones is enough. The walk uses the same connection and therefore sees the moves that are not
    // committed yet.
    const std::string& id = update.id;
    auto cycle = forms_cycle(conn, id);
    if (!cycle) return std::unexpected(fmt::format("Failed to update hierarchy for {}: {}", id, cycle.error()));
    if (*cycle) return std::unexpected(fmt::format("Failed to update hierarchy for {}: cycle", id));
  }
  ORLIX_TRY_WITH(tx.commit(), "Failed to commit transaction: {}");
  return {};
}

std::expected<std::vector<std::int64_t>, std::string> project_collection_members(db::Connection& conn,
                                                                                 const std::string& collection_id) {
  db::Statement st = ORLIX_TRY_WITH(
      db::sql::prepare_bound(conn, "SELECT project_id FROM project_collection_members WHERE collection_id = ?",
                             collection_id),
      "Failed to prepare: {}");
  std::vector<std::int64_t> ids;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    db::RowReader r(row);
    // The id is pushed before its error is checked, which does no harm because a failure discards
    // the whole list.
    ids.push_back(r.int64(0));
    if (r.error()) return std::unexpected("Row error: " + *r.error());
  }
  // Catches a step that failed and thereby ended the loop. A collection without members, or an
  // unknown id, passes it and gives an empty list.
  if (rows.error()) return std::unexpected("Row error: " + *rows.error());
  return ids;
}

}  // namespace orlix::organize
