#include "db/pending_indexes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <optional>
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
constexpr std::array<std::string_view, 4> kTablesOfAnAsset{"assets", "asset_collections", "asset_tags",
                                                           "asset_content_sizes"};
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

// A recorded text the build runs only when it makes the recorded index alone on one of those
// tables: the record lies in the library file, which another program may have written.
bool is_index_of_an_asset_table(const PendingIndex& index) {
  if (index.name.empty() || index.sql.find(';') != std::string::npos) return false;
  for (char ch : index.name)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  for (std::string_view table : kTablesOfAnAsset)
    if (index.sql.starts_with(fmt::format("CREATE INDEX {} ON {}(", index.name, table))) return true;
  return false;
}

std::expected<void, std::string> build_one(Connection& conn, const PendingIndex& index) {
  auto tx = ORLIX_TRY(Transaction::begin(conn, Transaction::Kind::Immediate));
  // Built already when the start made it among the schema's own indexes: never twice.
  auto there = ORLIX_TRY(conn.prepare_fresh("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?"));
  there.bind(1, std::string_view(index.name));
  if (!ORLIX_TRY(there.step())) return std::unexpected(std::string("the library's indexes could not be counted"));
  const bool built = there.column_int64(0) > 0;
  there.reset();
  if (!built) ORLIX_TRY(conn.exec(index.sql));
  auto done = ORLIX_TRY(conn.prepare_fresh("DELETE FROM pending_indexes WHERE name = ?"));
  ORLIX_TRY(done.bind(1, std::string_view(index.name)).run());
  return tx.commit();
}

}  // namespace

std::expected<std::size_t, std::string> set_indexes_aside(Connection& conn) {
  auto aside = [&]() -> std::expected<std::size_t, std::string> {
    const auto indexes = ORLIX_TRY(read_rows(
        conn, fmt::format("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name IN ({}) AND sql IS "
                          "NOT NULL AND sql NOT LIKE 'CREATE UNIQUE%' AND sql NOT LIKE '% WHERE %' AND name NOT IN "
                          "({}) ORDER BY name",
                          fmt::format("'{}'", fmt::join(kTablesOfAnAsset, "', '")), kNamedIndexes)));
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

std::expected<void, std::string> build_pending_indexes(Connection& conn, const std::function<void()>& between) {
  if (!record_exists(conn)) return {};
  auto pending = read_rows(conn, "SELECT name, sql FROM pending_indexes ORDER BY name");
  if (!pending) return std::unexpected(fmt::format("Failed to build index {}: {}", "pending_indexes", pending.error()));
  std::optional<std::string> refused;
  for (const PendingIndex& index : *pending) {
    if (!is_index_of_an_asset_table(index)) {
      // Left recorded: what it is for cannot be told, so nothing of it is run or removed.
      if (!refused) refused = fmt::format("Failed to build index {}: not an index of the assets' tables", index.name);
      continue;
    }
    if (auto r = build_one(conn, index); !r)
      return std::unexpected(fmt::format("Failed to build index {}: {}", index.name, r.error()));
    if (between) between();
  }
  if (refused) return std::unexpected(*refused);
  // The record goes once empty; a process that dies before leaves it empty, for the next one.
  if (auto r = conn.exec("DROP TABLE IF EXISTS pending_indexes"); !r)
    return std::unexpected(fmt::format("Failed to build index {}: {}", "pending_indexes", r.error()));
  return {};
}

}  // namespace orlix::db
