#pragma once
// The counters that triggers keep (db/schema.hpp), counted afresh from their tables: by the
// migration step that adds a counter and by the janitor when a counter drifted.
#include <expected>
#include <string>

#include "db/connection.hpp"

namespace orlix::db {

// Counts the assets per type, all and trashed, afresh from their rows.
std::expected<void, std::string> recount_asset_types(Connection& conn);
// Counts the linked assets per collection and type afresh from the links.
std::expected<void, std::string> recount_collection_types(Connection& conn);
// Counts the filed assets per type afresh from the links.
std::expected<void, std::string> recount_filed_types(Connection& conn);
// Counts the linked assets per tag afresh from the links.
std::expected<void, std::string> recount_tags(Connection& conn);
// The number of memberships counted afresh from the links.
std::expected<void, std::string> recount_memberships(Connection& conn);

}  // namespace orlix::db
