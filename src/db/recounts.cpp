#include "db/recounts.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "db/schema.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "util/expected.hpp"

namespace orlix::db {

namespace {

// One collection's counts by type: its linked assets, and those of them in the Trash.
using TypeCounts = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

// The links outside the Trash with their asset's type and flag, collection by collection (the
// order of the links' index on collections): the rows `schema::kCollectionTypeCountsTruth`
// groups.
constexpr std::string_view kLinksByCollection =
    "SELECT ac.collection_id, a.asset_type, a.in_trash FROM asset_collections ac JOIN assets a ON a.id = "
    "ac.asset_id WHERE ac.collection_id <> " ORLIX_TRASH_ID_SQL " ORDER BY ac.collection_id";

// Calls `each(collection, counts)` for every collection with links outside the Trash, with its
// counts as `schema::kCollectionTypeCountsTruth` has them. Each collection's types are summed
// here as its links come: that statement's GROUP BY sorts every link of the library at once,
// in memory on a pooled connection (its temporary storage is in memory), 55 MB at a million
// links; this holds one collection's types.
template <class Each>
std::expected<void, std::string> each_collection_truth(Connection& conn, Each&& each) {
  Statement links = ORLIX_TRY(conn.prepare(kLinksByCollection));
  std::string collection;
  TypeCounts counts;
  sql::Rows rows(links);
  for (const Statement& row : rows) {
    const std::string_view id = row.column_text_view(0);
    if (!counts.empty() && id != collection) {
      ORLIX_TRY(each(collection, counts));
      counts.clear();
    }
    if (counts.empty()) collection.assign(id);
    auto& [assets, trashed] = counts[row.column_text(1)];
    assets += 1;
    trashed += row.column_int64(2);
  }
  if (rows.error()) return std::unexpected(*rows.error());
  if (!counts.empty()) ORLIX_TRY(each(collection, counts));
  return {};
}

}  // namespace

std::expected<void, std::string> recount_asset_types(Connection& conn) {
  return conn.exec(fmt::format("DELETE FROM asset_type_counts; INSERT INTO asset_type_counts (asset_type, assets, "
                               "trashed) {}",
                               schema::kAssetTypeCountsTruth));
}

std::expected<void, std::string> recount_collection_types(Connection& conn) {
  ORLIX_TRY(conn.exec("DELETE FROM collection_type_counts"));
  Statement insert = ORLIX_TRY(conn.prepare(
      "INSERT INTO collection_type_counts (collection_id, asset_type, assets, trashed) VALUES (?, ?, ?, ?)"));
  return each_collection_truth(
      conn, [&](const std::string& collection, const TypeCounts& counts) -> std::expected<void, std::string> {
        for (const auto& [type, count] : counts) {
          ORLIX_TRY(insert.bind(1, collection).bind(2, type).bind(3, count.first).bind(4, count.second).run());
          insert.reset();
        }
        return {};
      });
}

std::expected<std::uint64_t, std::string> collection_count_drift(Connection& conn) {
  // The kept rows are one per collection and type, as many as the counts the truth answers.
  std::map<std::string, TypeCounts> kept;
  {
    Statement rows_of = ORLIX_TRY(conn.prepare(
        "SELECT collection_id, asset_type, assets, trashed FROM collection_type_counts WHERE assets <> 0 OR "
        "trashed <> 0"));
    sql::Rows rows(rows_of);
    // A count that is not a whole number matches no count of links.
    const auto count_in = [](const Statement& row, int column) {
      return row.column_type(column) == ColumnType::Integer ? row.column_int64(column) : std::int64_t{-1};
    };
    for (const Statement& row : rows)
      kept[row.column_text(0)][row.column_text(1)] = {count_in(row, 2), count_in(row, 3)};
    if (rows.error()) return std::unexpected(*rows.error());
  }
  std::uint64_t drift = 0;
  ORLIX_TRY(each_collection_truth(
      conn, [&](const std::string& collection, const TypeCounts& counts) -> std::expected<void, std::string> {
        const auto found = kept.find(collection);
        if (found == kept.end()) {
          ++drift;
          return {};
        }
        if (found->second != counts) ++drift;
        kept.erase(found);
        return {};
      }));
  // Kept counts of collections without a link outside the Trash.
  return drift + kept.size();
}

std::expected<void, std::string> recount_filed_types(Connection& conn) {
  return conn.exec(fmt::format("DELETE FROM filed_type_counts; INSERT INTO filed_type_counts (asset_type, assets, "
                               "trashed) {}",
                               schema::kFiledTypeCountsTruth));
}

std::expected<void, std::string> recount_memberships(Connection& conn) {
  return conn.exec(fmt::format("DELETE FROM membership_total; INSERT INTO membership_total (id, links) SELECT 1, ({})",
                               schema::kMembershipTotalTruth));
}

std::expected<void, std::string> recount_tags(Connection& conn) {
  return conn.exec(
      fmt::format("DELETE FROM tag_asset_counts; INSERT INTO tag_asset_counts (tag_id, assets, trashed) {}",
                  schema::kTagAssetCountsTruth));
}

}  // namespace orlix::db
