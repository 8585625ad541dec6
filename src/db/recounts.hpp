#pragma once
// The counters that triggers keep (db/schema.hpp), counted afresh from their tables: by the
// migration step that adds a counter and by the janitor when a counter drifted.
#include <cstdint>
#include <expected>
#include <string>

#include "db/connection.hpp"

namespace orlix::db {

// Counts the assets per type, all and trashed, afresh from their rows.
std::expected<void, std::string> recount_asset_types(Connection& conn);
// Counts the linked assets per collection and type afresh from the links.
std::expected<void, std::string> recount_collection_types(Connection& conn);
// The collections whose kept counts per type differ from the links, either way (rows of zero
// count as absent): the distinct collections of the rows that differ between
// `collection_type_counts` and `schema::kCollectionTypeCountsTruth`.
std::expected<std::uint64_t, std::string> collection_count_drift(Connection& conn);
// Counts the filed assets per type afresh from the links.
std::expected<void, std::string> recount_filed_types(Connection& conn);
// Counts the linked assets per tag afresh from the links.
std::expected<void, std::string> recount_tags(Connection& conn);
// The number of memberships counted afresh from the links.
std::expected<void, std::string> recount_memberships(Connection& conn);

}  // namespace orlix::db
