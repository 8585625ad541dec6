/*
 * Puts assets into collections and takes them out, lists a collection's assets, and condenses the
 * state of the library into a short version string. The three writers hold no SQL: each wraps its
 * request in a single step and hands it to change_memberships, which makes the change whole or not
 * at all. The two readers query the connection directly and pass a database error back as text.
 */
#include "organize/membership.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "util/expected.hpp"

namespace orlix::organize {

namespace sql = db::sql;

std::expected<void, std::string> link_assets(db::Connection& conn, const std::string& collection_id,
                                             std::span<const std::int64_t> asset_ids, std::int64_t added_at,
                                             const ChangeProgress& progress) {
  const MembershipStep step{MembershipStep::Kind::Add, collection_id};
  return change_memberships(conn, asset_ids, std::span(&step, 1), added_at, progress);
}

std::expected<void, std::string> unlink_assets(db::Connection& conn, const std::string& collection_id,
                                               std::span<const std::int64_t> asset_ids,
                                               const ChangeProgress& progress) {
  // The 0 stands in for added_at, which only an Add step uses.
  const MembershipStep step{MembershipStep::Kind::Remove, collection_id};
  return change_memberships(conn, asset_ids, std::span(&step, 1), 0, progress);
}

std::expected<void, std::string> unlink_from_user_collections(db::Connection& conn,
                                                              std::span<const std::int64_t> asset_ids,
                                                              const ChangeProgress& progress) {
  // This kind counts as four pairs per asset, so 501 assets make 2,004 pairs and pass the default
  // 2,000 of one transaction.
  const MembershipStep step{MembershipStep::Kind::RemoveFromAllUserCollections, {}};
  return change_memberships(conn, asset_ids, std::span(&step, 1), 0, progress);
}

std::expected<std::vector<std::int64_t>, std::string> collection_asset_ids(db::Connection& conn,
                                                                           const std::string& collection_id) {
  // Without an ORDER BY the ids come in no promised order; a collection with no links gives an
  // empty list, not an error.
  auto st = ORLIX_TRY(sql::prepare_bound(
      conn, "SELECT DISTINCT asset_id FROM asset_collections WHERE collection_id = ?", collection_id));
  std::vector<std::int64_t> out;
  sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    db::RowReader read(row);
    out.push_back(read.int64(0));
    if (read.error()) return std::unexpected(*read.error());
  }
  // A failed step also ends the loop, so without this check a partial list would pass for the
  // whole one.
  if (rows.error()) return std::unexpected(*rows.error());
  return out;
}

std::expected<std::string, std::string> collections_data_version(db::Connection& conn) {
  // Every count over the assets or the links is a kept one: the assets outside the trash are the
  // per-type counts', the memberships their kept number. The newest times are index ends.
  auto row = ORLIX_TRY(sql::first_row(
      conn, "SELECT (SELECT COUNT(*) FROM collections), (SELECT COALESCE(MAX(updated_at), 0) FROM collections), "
            "(SELECT COALESCE(SUM(assets - trashed), 0) FROM asset_type_counts), "
            "(SELECT COALESCE(MAX(mtime), 0) FROM assets), "
            "(SELECT COUNT(*) FROM projects), (SELECT COUNT(*) FROM tags), "
            "(SELECT COALESCE(MAX(links), 0) FROM membership_total)"));
  db::RowReader read(row);
  std::string version = "v1";
  // The bound must match the seven columns above, and their order is part of the string: 3
  // collections last updated at 50 begin it as v1_3_50.
  for (int i = 0; i < 7; ++i) version += fmt::format("_{}", read.int64(i));
  if (read.error()) return std::unexpected(*read.error());
  return version;
}

}  // namespace orlix::organize
