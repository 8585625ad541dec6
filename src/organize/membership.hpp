#pragma once
// Asset memberships of collections (favourites and the asset trash are memberships of the two
// built-ins) and the data-version stamp the page reads before it reloads the tree.
//
// The three changing functions are one-step changes of organize/long_change.hpp: all of their
// links or none, in one BEGIN IMMEDIATE up to a few thousand ids and in short transactions
// above, with `progress` told how far they got. Errors are the database's own texts.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "organize/long_change.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::organize {

// Links each asset to the collection at `added_at`; an existing link keeps its first time. An
// asset or collection without a row fails with the foreign-key text.
std::expected<void, std::string> link_assets(db::Connection& conn, const std::string& collection_id,
                                             std::span<const std::int64_t> asset_ids, std::int64_t added_at,
                                             const ChangeProgress& progress = {});

// Removes the links of these assets to the collection; a missing link is no error.
std::expected<void, std::string> unlink_assets(db::Connection& conn, const std::string& collection_id,
                                               std::span<const std::int64_t> asset_ids,
                                               const ChangeProgress& progress = {});

// Removes the links of these assets to every user collection (project roots and folders
// included); favourites and trash stay.
std::expected<void, std::string> unlink_from_user_collections(db::Connection& conn,
                                                              std::span<const std::int64_t> asset_ids,
                                                              const ChangeProgress& progress = {});

// The ids of the assets linked to the collection, in no particular order.
std::expected<std::vector<std::int64_t>, std::string> collection_asset_ids(db::Connection& conn,
                                                                           const std::string& collection_id);

// "v1_" and seven counts joined by "_": collections, their newest `updated_at`, assets outside
// the trash, the newest asset `mtime`, projects, tags, memberships. One statement, no rows read.
std::expected<std::string, std::string> collections_data_version(db::Connection& conn);

}  // namespace orlix::organize
