/*
 * Reads the library's totals and empties its tables, both over a connection the caller supplies.
 * The totals tolerate a failed count, while the clearing is all or nothing: its deletes share one
 * transaction that is committed only after the last of them succeeds.
 */
#include "db/stats.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "db/transaction.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace {

std::int64_t count_or_zero(Connection& conn, std::string_view what, std::string_view sql) {
  auto n = conn.query_int64(sql);
  if (n) return *n;
  log::err("[Orlix DB] ⚠️ Failed to count {}: {}", what, n.error());
  return 0;
}

}  // namespace

// Assets are summed from the per-type rows: a type with 10 assets, 3 of them trashed, adds 7. With
// no rows SUM yields NULL, which COALESCE turns into 0.
std::expected<DbStats, std::string> collect_db_stats(Connection& conn) {
  DbStats stats;
  stats.total_projects = count_or_zero(conn, "projects", "SELECT COUNT(*) FROM projects");
  // The assets outside the trash, as the per-type counts keep them.
  stats.total_assets = count_or_zero(conn, "assets",
                                     "SELECT COALESCE(SUM(assets - trashed), 0) FROM asset_type_counts");
  stats.total_tags = count_or_zero(conn, "tags", "SELECT COUNT(*) FROM tags");

  auto st = conn.prepare_fresh("SELECT name FROM projects WHERE asset_count > 0");
  if (!st) return std::unexpected("Failed to query projects: " + st.error());
  // A failing step ends the list with the names read so far.
  for (const Statement& row : sql::Rows(*st)) {
    // A name not stored as text is left out, so the list can be shorter than the number of
    // matching projects.
    if (row.column_type(0) == ColumnType::Text) stats.indexed_projects.push_back(row.column_text(0));
  }
  return stats;
}

std::expected<void, std::string> clear_all_data(Connection& conn) {
  // Run in this order: the links go before the assets and tags they join, and projects go last.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSteps{{
      {"DELETE FROM asset_tags", "Failed to clear asset_tags: "},
      {"DELETE FROM assets", "Failed to clear assets: "},
      {"DELETE FROM tags", "Failed to clear tags: "},
      {"DELETE FROM projects", "Failed to clear projects: "},
  }};
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return std::unexpected("Failed to start clear transaction: " + tx.error());
  for (auto [sql, error] : kSteps) {
    // Returning here skips the commit, so the deletes already made are not kept.
    if (auto r = conn.exec(sql); !r) return std::unexpected(std::string(error) + r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected("Failed to commit clear: " + r.error());
  log::out("[Orlix DB] 🗑️ БД очищено");
  return {};
}

}  // namespace orlix::db
