#include "organize/membership.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "db/transaction.hpp"
#include "util/json.hpp"
#include "util/expected.hpp"

namespace orlix::organize {

namespace sql = db::sql;

namespace {
// Runs one statement over every asset id, bound as a JSON array, inside one IMMEDIATE
// transaction. One statement, not one per id: each statement of a transaction opens a
// savepoint, and every savepoint makes the search index write out what it holds, so a
// statement per id paid for a flush of the index per asset.
std::expected<void, std::string> over_assets(db::Connection& conn, std::span<const std::int64_t> asset_ids,
                                             std::string_view sql, const auto&... values) {
  auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  const std::string ids = Json(std::vector<std::int64_t>(asset_ids.begin(), asset_ids.end())).dump();
  db::Statement st = ORLIX_TRY(sql::prepare_bound(conn, sql, std::string_view(ids), values...));
  ORLIX_TRY(st.run());
  ORLIX_TRY(tx.commit());
  return {};
}
}  // namespace

std::expected<void, std::string> link_assets(db::Connection& conn, const std::string& collection_id,
                                             std::span<const std::int64_t> asset_ids, std::int64_t added_at) {
  // "WHERE true" tells the upsert clause from a join constraint of the SELECT.
  return over_assets(conn, asset_ids,
                     "INSERT INTO asset_collections (asset_id, collection_id, added_at) SELECT value, ?2, ?3 FROM "
                     "json_each(?1) WHERE true ON CONFLICT(asset_id, collection_id) DO NOTHING",
                     collection_id, added_at);
}

std::expected<void, std::string> unlink_assets(db::Connection& conn, const std::string& collection_id,
                                               std::span<const std::int64_t> asset_ids) {
  return over_assets(conn, asset_ids,
                     "DELETE FROM asset_collections WHERE collection_id = ?2 AND asset_id IN (SELECT value FROM "
                     "json_each(?1))",
                     collection_id);
}

std::expected<void, std::string> unlink_from_user_collections(db::Connection& conn,
                                                              std::span<const std::int64_t> asset_ids) {
  return over_assets(conn, asset_ids,
                     "DELETE FROM asset_collections WHERE asset_id IN (SELECT value FROM json_each(?1)) AND "
                     "collection_id IN (SELECT id FROM collections WHERE type = 'user')");
}

std::expected<std::vector<std::int64_t>, std::string> collection_asset_ids(db::Connection& conn,
                                                                           const std::string& collection_id) {
  auto st = ORLIX_TRY(sql::prepare_bound(conn, "SELECT DISTINCT asset_id FROM asset_collections WHERE collection_id = ?",
                                         collection_id));
  std::vector<std::int64_t> out;
  sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    db::RowReader read(row);
    out.push_back(read.int64(0));
    if (read.error()) return std::unexpected(*read.error());
  }
  if (rows.error()) return std::unexpected(*rows.error());
  return out;
}

std::expected<std::string, std::string> collections_data_version(db::Connection& conn) {
  // The assets outside the trash are all assets less the trashed ones: the key of
  // asset_collections links an asset to the trash at most once, and counting the few trash
  // links through their index spares a probe per asset, which was most of the stamp's cost.
  auto row = ORLIX_TRY(sql::first_row(
      conn,
      "SELECT (SELECT COUNT(*) FROM collections), (SELECT COALESCE(MAX(updated_at), 0) FROM collections), "
      "(SELECT COUNT(*) FROM assets) - (SELECT COUNT(*) FROM asset_collections ac WHERE ac.collection_id = "
      ORLIX_TRASH_ID_SQL " AND EXISTS (SELECT 1 FROM assets a WHERE a.id = ac.asset_id)), "
      "(SELECT COALESCE(MAX(mtime), 0) FROM assets), "
      "(SELECT COUNT(*) FROM projects), (SELECT COUNT(*) FROM tags), (SELECT COUNT(*) FROM asset_collections)"));
  db::RowReader read(row);
  std::string version = "v1";
  for (int i = 0; i < 7; ++i) version += fmt::format("_{}", read.int64(i));
  if (read.error()) return std::unexpected(*read.error());
  return version;
}

}  // namespace orlix::organize
