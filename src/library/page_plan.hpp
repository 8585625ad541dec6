#pragma once
// The plan of one page of the listing: its statements and their values, chosen once from the
// request, the search's matches and the kept counts, then carried out by the page.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/system_ids.hpp"
#include "library/listing_statement.hpp"
#include "library/query_request.hpp"

namespace orlix::library {

// The page's columns, in the order the page's rows are read (`map_page_row`, asset_loader.cpp).
inline constexpr std::string_view kPageColumns =
    "a.id, a.name, a.path, a.asset_type, a.asset_class, a.top_level_folder, a.file_size_kb, "
    "a.preview_path, a.preview_count, a.project_id, p.name as project_name, a.size_bytes, a.total_size_bytes, "
    "a.poly_count, a.mtime, a.rating, a.created_at, (EXISTS (SELECT 1 FROM asset_collections ac_fav WHERE "
    "ac_fav.asset_id = a.id AND ac_fav.collection_id = " ORLIX_FAVORITES_ID_SQL
    ")) as is_favorite, a.folder_structure, "
    "a.uses_plugin_content, a.description, p.engine_version as project_engine_version, p.path as project_path";

// How a page of a search finds its rows. Each gives the same rows in the same order, and the
// same total.
enum class SearchPlan {
  // The search index's matches read once, then by their number: a broad search walks (in an
  // order an index holds), a narrow one joins the matches it read.
  ByMatchCount,
  // Walks the view's sort index in order and keeps the rows among the matches, until the page
  // is full: the cost of the page, not of the matches.
  Walk,
  // Joins the search index to the assets, reading every match's row, and sorts them, for the
  // count and again for the page: the cost of the matches, twice.
  Join,
};

// The two statements of one page, the count and the rows, with their values: the cursor's
// condition applied, or dropped when the cursor does not fit.
struct PagePlan {
  Listing listing;
  std::uint32_t page_size = 0;
  // The total when it is known without a count statement, or was counted already to choose the end
  // a page at a place is read from (then `count_sql` is empty).
  std::optional<std::uint32_t> total;
  std::string count_sql;
  std::vector<SqlValue> count_values;
  std::string page_sql;
  std::vector<SqlValue> page_values;
  // Whether a search's page ids were found by walking the sort index, and the walk's statement.
  bool walked = false;
  std::string walk_sql;
  std::vector<SqlValue> walk_values;
};
// The plan of one page.
std::expected<PagePlan, std::string> plan_asset_page(db::Connection& conn, const PageRequest& request,
                                                     SearchPlan search = SearchPlan::ByMatchCount);

// Whether the listing is one collection of the library view, with no other filter, small
// enough that reading its links and sorting them costs less than walking the view in order: the
// walk probes the links of about view / collection assets for each row of the page (all of the
// view when the collection does not fill a page), the links cost a row each, read at random
// (measured at a million assets: a probe about 0.2 us, a row about 11 us, so the links win
// below about the square root of 3.5 times the view). Both sizes are counts kept by triggers.
std::expected<bool, std::string> small_collection(db::Connection& conn, const RequestShape& l);

// The total a count statement answers, as a page reports it.
std::expected<std::uint32_t, std::string> run_count(db::Connection& conn, const std::string& sql,
                                                    const std::vector<SqlValue>& values);

}  // namespace orlix::library
