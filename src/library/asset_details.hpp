#pragma once
// The details of one or many assets: the complete record with its tags and collections.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/statement.hpp"
#include "library/asset_record.hpp"

namespace orlix::library {

// Column 0 of each row as text, rows that do not read passed over; a failed step answers its text.
std::expected<std::vector<std::string>, std::string> text_column_values(db::Statement& st);

// The complete record of one asset with its live tags and its non-system collections.
std::expected<AssetRecord, std::string> load_asset_details(db::Connection& conn, std::int64_t asset_id);
// The complete records of the listed assets that exist, in the list's order, each once.
std::expected<std::vector<AssetRecord>, std::string> load_assets_details(db::Connection& conn,
                                                                         const std::vector<std::int64_t>& ids);

}  // namespace orlix::library
