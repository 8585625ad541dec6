#include "registry/project_trash.hpp"

#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::registry {

namespace {

using db::sql::execute;

// The three statements that take a project out of the library. The assets' and the project's
// cascading keys and triggers take the rest: links, search-index rows, sources, memberships,
// tag assignments and the project's root collection. Runs inside the caller's transaction.
std::expected<std::int64_t, std::string> delete_project_rows(db::Connection& conn, std::int64_t id) {
  ORLIX_TRY(execute(conn, "DELETE FROM pending_uuid_writes WHERE project_id = ?", id));
  ORLIX_TRY(execute(conn, "DELETE FROM assets WHERE project_id = ?", id));
  return execute(conn, "DELETE FROM projects WHERE id = ?", id);
}

// One project out in one transaction: a project whose assets went while its row stayed (with
// its old count) would be lost data, so a failing step leaves everything as it was.
std::expected<std::int64_t, std::string> remove_in_transaction(db::Connection& conn, std::int64_t id) {
  db::Transaction tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  const std::int64_t removed = ORLIX_TRY(delete_project_rows(conn, id));
  ORLIX_TRY(tx.commit());
  return removed;
}

}  // namespace

std::expected<std::vector<DeletedProjectRecord>, std::string> list_deleted_projects(db::Connection& conn) {
  auto st = conn.prepare(
      "SELECT id, name, path, engine_version, asset_count, deleted_at FROM projects WHERE is_deleted = 1 ORDER BY "
      "deleted_at DESC NULLS LAST, name ASC");
  if (!st) return std::unexpected(st.error());
  std::vector<DeletedProjectRecord> out;
  db::sql::Rows rows(*st);
  for (const db::Statement& row : rows) {
    db::RowReader r(row);
    DeletedProjectRecord rec{r.int64(0), r.text(1), r.text(2), r.opt_text(3), r.int64(4), r.opt_int64(5)};
    if (r.error()) return std::unexpected(*r.error());
    out.push_back(std::move(rec));
  }
  if (rows.error()) return std::unexpected(*rows.error());
  return out;
}

std::expected<void, std::string> restore_deleted_project(db::Connection& conn, std::int64_t project_id) {
  auto r = execute(conn, "UPDATE projects SET is_deleted = 0, deleted_at = NULL WHERE id = ?", project_id);
  if (!r) return std::unexpected("Failed to restore project: " + r.error());
  if (conn.changes() == 0) return std::unexpected(fmt::format("Project {} not found", project_id));
  log::out("[GC] ✅ Restored project id={}", project_id);
  return {};
}

std::expected<std::uint64_t, std::string> purge_deleted_projects(db::Connection& conn) {
  log::out("[GC] 🗑️ Permanently deleting soft-deleted projects...");
  std::vector<std::int64_t> ids;
  {
    auto st = conn.prepare("SELECT id FROM projects WHERE is_deleted = 1");
    if (!st) return std::unexpected("Failed to prepare statement: " + st.error());
    // A failure mid-way: remove what was read.
    for (const db::Statement& row : db::sql::Rows(*st)) {
      db::RowReader r(row);
      std::int64_t id = r.int64(0);
      if (!r.error()) ids.push_back(id);
    }
  }
  if (ids.empty()) {
    log::out("[GC] ✅ No soft-deleted projects to permanently delete");
    return 0;
  }
  std::uint64_t count = 0;
  for (std::int64_t id : ids) {
    if (auto r = remove_in_transaction(conn, id); r) {
      ++count;
      log::out("[GC] ✅ Permanently deleted project id={}", id);
    } else {
      log::err("[GC] ❌ Failed to permanently delete project {}: {}", id, r.error());
    }
  }
  log::out("[GC] 📊 Permanently deleted {} projects", count);
  return count;
}

std::expected<void, std::string> delete_trashed_project(db::Connection& conn, std::int64_t project_id) {
  // The trash check and the removal share one transaction, so a project restored meanwhile
  // is never removed.
  db::Transaction tx = ORLIX_TRY_WITH(db::Transaction::begin(conn, db::Transaction::Kind::Immediate),
                                      "Failed to delete project: {}");
  std::optional<std::int64_t> flag;
  if (auto row = db::sql::first_row(conn, "SELECT is_deleted FROM projects WHERE id = ?", project_id)) {
    db::RowReader r(*row);
    std::int64_t v = r.int64(0);
    if (!r.error()) flag = v;
  }
  if (!flag) return std::unexpected(fmt::format("Project {} not found", project_id));
  if (*flag != 1) return std::unexpected(std::string("Project is not in trash. Use soft-delete first."));
  ORLIX_TRY_WITH(delete_project_rows(conn, project_id), "Failed to delete project: {}");
  ORLIX_TRY_WITH(tx.commit(), "Failed to delete project: {}");
  log::out("[Trash] 🗑️ Permanently deleted project id={}", project_id);
  return {};
}

std::expected<bool, std::string> remove_project(db::Connection& conn, std::int64_t project_id) {
  return ORLIX_TRY_WITH(remove_in_transaction(conn, project_id), "Failed to delete project: {}") > 0;
}

}  // namespace orlix::registry
