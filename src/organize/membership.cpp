#include "organize/membership.hpp"

#include <fmt/format.h>

#include <optional>

#include "db/connection.hpp"
#include "db/fts.hpp"
#include "db/fts_recovery.hpp"
#include "db/row_reader.hpp"
#include "db/schema.hpp"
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

// From this many ids on, a change of memberships writes each asset's collection names into the
// search index once, after its one statement, instead of once per link from the trigger: one
// rewrite of the index over all the rows costs far less than as many rewrites of one row each.
// Below it the trigger's own way is cheaper than setting it aside.
constexpr std::size_t kRewriteOnceFrom = 256;

// The collection names of the listed assets, as the membership triggers write them.
constexpr std::string_view kRewriteCollectionNames =
    "UPDATE assets_fts SET collections = (SELECT COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT c.name "
    "FROM collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = assets_fts.rowid)) "
    "WHERE rowid IN (SELECT value FROM json_each(?1))";

// Runs `change` over the ids with the search index's membership triggers set aside (the link
// trigger dropped and created again from its stored text, the unlink trigger silenced by the
// batch flag), then writes each listed asset's collection names once; all in one transaction,
// so no other connection ever sees the library without its triggers. Falls back to the
// triggers' own way for few ids or an index of another form.
std::expected<void, std::string> over_assets_rewriting_once(db::Connection& conn,
                                                            std::span<const std::int64_t> asset_ids,
                                                            std::string_view change, const auto&... values) {
  if (asset_ids.size() < kRewriteOnceFrom || db::fts_is_contentless(conn))
    return over_assets(conn, asset_ids, change, values...);
  auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  const std::optional<std::string> trigger =
      ORLIX_TRY(db::trigger_of_form(conn, "asset_collections_ai", db::fts::kStoredAssetCollectionsAi));
  if (!trigger) {
    ORLIX_TRY(tx.commit());
    return over_assets(conn, asset_ids, change, values...);
  }
  const std::string ids = Json(std::vector<std::int64_t>(asset_ids.begin(), asset_ids.end())).dump();
  ORLIX_TRY(conn.exec("DROP TRIGGER asset_collections_ai"));
  const bool flag_set =
      ORLIX_TRY(sql::execute(conn, "INSERT OR IGNORE INTO system_flags (name) VALUES (?1)", db::schema::kBatchDeleteFlag)) > 0;
  db::Statement st = ORLIX_TRY(sql::prepare_bound(conn, change, std::string_view(ids), values...));
  ORLIX_TRY(st.run());
  db::Statement rewrite = ORLIX_TRY(sql::prepare_bound(conn, kRewriteCollectionNames, std::string_view(ids)));
  ORLIX_TRY(rewrite.run());
  if (flag_set) ORLIX_TRY(sql::execute(conn, "DELETE FROM system_flags WHERE name = ?1", db::schema::kBatchDeleteFlag));
  ORLIX_TRY(conn.exec(*trigger));
  ORLIX_TRY(tx.commit());
  return {};
}
}  // namespace

std::expected<void, std::string> link_assets(db::Connection& conn, const std::string& collection_id,
                                             std::span<const std::int64_t> asset_ids, std::int64_t added_at) {
  // "WHERE true" tells the upsert clause from a join constraint of the SELECT.
  return over_assets_rewriting_once(conn, asset_ids,
                     "INSERT INTO asset_collections (asset_id, collection_id, added_at) SELECT value, ?2, ?3 FROM "
                     "json_each(?1) WHERE true ON CONFLICT(asset_id, collection_id) DO NOTHING",
                     collection_id, added_at);
}

std::expected<void, std::string> unlink_assets(db::Connection& conn, const std::string& collection_id,
                                               std::span<const std::int64_t> asset_ids) {
  return over_assets_rewriting_once(conn, asset_ids,
                     "DELETE FROM asset_collections WHERE collection_id = ?2 AND asset_id IN (SELECT value FROM "
                     "json_each(?1))",
                     collection_id);
}

std::expected<void, std::string> unlink_from_user_collections(db::Connection& conn,
                                                              std::span<const std::int64_t> asset_ids) {
  return over_assets_rewriting_once(conn, asset_ids,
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
