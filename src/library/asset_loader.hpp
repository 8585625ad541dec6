#pragma once
// The asset library's read paths: the keyset-paged listing with full-text search, filters,
// sorts and a seeded random order, and the id listings over the same filter and order. The
// listing's statements are built in listing_statement.hpp, a page's plan is chosen in
// page_plan.hpp (the ids it finds apart from its statement in page_ids.hpp), the cursor is in
// page_cursor.hpp, the details of one or many assets in asset_details.hpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "db/connection.hpp"
#include "library/asset_record.hpp"
#include "library/listing_limits.hpp"
#include "library/listing_statement.hpp"
#include "library/page_plan.hpp"
#include "library/query_request.hpp"
#include "util/record.hpp"

namespace orlix::library {

struct AssetPage {
  std::vector<AssetRecord> items;
  std::uint32_t total = 0;
  std::optional<std::string> cursor_next;
};
inline auto describe(std::type_identity<AssetPage>) {
  return record<AssetPage>("AssetPage", field("items", &AssetPage::items), field("total", &AssetPage::total),
                           field("cursorNext", &AssetPage::cursor_next));
}

// One page of assets: the first, the one after `cursor`, or the one at `offset`, which holds
// what the cursors give after that many rows (rows, next cursor and total alike; past the end
// no rows and no next cursor). An offset beside a cursor fails with "A page request takes an
// offset or a cursor, not both", before any statement runs.
std::expected<AssetPage, std::string> query_asset_page(db::Connection& conn, const PageRequest& request,
                                                       SearchPlan search = SearchPlan::ByMatchCount);

struct AiCandidate {
  std::int64_t asset_id = 0;
  std::int64_t project_id = 0;
  std::optional<std::string> preview_path;
  std::string asset_type;
  std::int64_t poly_count = 0;
};

// A run of the listing's places: the first one (0-based) and how many.
struct Places {
  std::uint64_t from = 0;
  std::uint32_t count = kMaxListedIds;
};

// Every matching asset's id in the listing's order, or those of the run `places` when given
// (places past the end have none); never more than 500000. The request's `limit`, `cursor` and
// `offset` are not used.
std::expected<std::vector<std::int64_t>, std::string> query_page_ids(db::Connection& conn, const PageRequest& request,
                                                                     Places places = {});
// The same selection limited to assets with a preview path, with what the AI tagger needs.
std::expected<std::vector<AiCandidate>, std::string> get_assets_for_ai(db::Connection& conn,
                                                                       const PageRequest& request);

}  // namespace orlix::library
