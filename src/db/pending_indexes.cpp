#include "db/pending_indexes.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "db/schema.hpp"
#include "db/statement.hpp"
#include "db/transaction.hpp"
#include "util/expected.hpp"

namespace orlix::db {
namespace {

// The tables a new asset writes rows into: its own, its links and its package rows.
constexpr std::string_view kTablesOfAnAsset = "'assets', 'asset_collections', 'asset_tags', 'asset_content_sizes'";
// The indexes a statement names, which must be there whenever it runs.
constexpr std::string_view kNamedIndexes =
    "'idx_assets_project_id', 'idx_assets_type_by_poly_count', 'idx_assets_by_poly_count'";

bool record_exists(Connection& conn) {
  auto n = conn.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'pending_indexes'");
  return n && *n > 0;
}

struct PendingIndex {
  std::string name, sql;
};

std::expected<std::vector<PendingIndex>, std::string> read_rows(Connection& conn, std::string_view sql) {
  auto st = ORLIX_TRY(conn.prepare_fresh(sql));
  std::vector<PendingIndex> rows;
  while (ORLIX_TRY(st.step())) rows.push_back({st.column_text(0), st.column_text(1)});
  return rows;
}

std::expected<void, std::string> build_one(Connection& conn, const PendingIndex& index, bool last) {
  auto tx = ORLIX_TRY(Transaction::begin(conn, Transaction::Kind::Immediate));
  // Built already when a process died after its build and before its record went: never twice.
  auto there = ORLIX_TRY(conn.query_int64(
      fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '{}'", index.name)));
  if (there == 0) ORLIX_TRY(conn.exec(index.sql));
  auto done = ORLIX_TRY(conn.prepare_fresh("DELETE FROM pending_indexes WHERE name = ?"));
  ORLIX_TRY(done.bind(1, std::string_view(index.name)).run());
  if (last) ORLIX_TRY(conn.exec("DROP TABLE pending_indexes"));
  return tx.commit();
}

}  // namespace

std::expected<std::size_t, std::string> set_indexes_aside(Connection& conn) {
  auto aside = [&]() -> std::expected<std::size_t, std::string> {
    const auto indexes = ORLIX_TRY(read_rows(
        conn, fmt::format("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name IN ({}) AND sql IS "
                          "NOT NULL AND sql NOT LIKE 'CREATE UNIQUE%' AND sql NOT LIKE '% WHERE %' AND name NOT IN "
                          "({}) ORDER BY name",
                          kTablesOfAnAsset, kNamedIndexes)));
    if (indexes.empty()) return 0;
    ORLIX_TRY(conn.exec(schema::kPendingIndexes));
    auto record = ORLIX_TRY(conn.prepare_fresh("INSERT OR REPLACE INTO pending_indexes (name, sql) VALUES (?, ?)"));
    for (const auto& index : indexes) {
      ORLIX_TRY(record.bind(1, std::string_view(index.name)).bind(2, std::string_view(index.sql)).run());
      record.reset();
      ORLIX_TRY(conn.exec(fmt::format("DROP INDEX {}", index.name)));
    }
    return indexes.size();
  }();
  if (!aside) return std::unexpected("Failed to set the indexes aside: " + aside.error());
  return aside;
}

std::expected<bool, std::string> indexes_pending(Connection& conn) {
  if (!record_exists(conn)) return false;
  return ORLIX_TRY(conn.query_int64("SELECT COUNT(*) FROM pending_indexes")) > 0;
}

std::expected<void, std::string> build_pending_indexes(Connection& conn, const std::function<void()>& between) {
  if (!record_exists(conn)) return {};
  auto pending = read_rows(conn, "SELECT name, sql FROM pending_indexes ORDER BY name");
  if (!pending) return std::unexpected(fmt::format("Failed to build index {}: {}", "pending_indexes", pending.error()));
  if (pending->empty()) {
    if (auto r = conn.exec("DROP TABLE IF EXISTS pending_indexes"); !r)
      return std::unexpected(fmt::format("Failed to build index {}: {}", "pending_indexes", r.error()));
    return {};
  }
  for (std::size_t i = 0; i < pending->size(); ++i) {
    const PendingIndex& index = (*pending)[i];
    if (auto r = build_one(conn, index, i + 1 == pending->size()); !r)
      return std::unexpected(fmt::format("Failed to build index {}: {}", index.name, r.error()));
    if (between) between();
  }
  return {};
}

}  // namespace orlix::db
