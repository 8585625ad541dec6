#include "db/recounts.hpp"

#include <fmt/format.h>

#include "db/schema.hpp"

namespace orlix::db {

std::expected<void, std::string> recount_asset_types(Connection& conn) {
  return conn.exec(fmt::format("DELETE FROM asset_type_counts; INSERT INTO asset_type_counts (asset_type, assets, "
                               "trashed) {}",
                               schema::kAssetTypeCountsTruth));
}

std::expected<void, std::string> recount_collection_types(Connection& conn) {
  return conn.exec(fmt::format("DELETE FROM collection_type_counts; INSERT INTO collection_type_counts "
                               "(collection_id, asset_type, assets, trashed) {}",
                               schema::kCollectionTypeCountsTruth));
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
