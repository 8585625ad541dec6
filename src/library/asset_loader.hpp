#pragma once
// The asset library's read paths: the keyset-paged listing with full-text search, filters,
// sorts and a seeded random order, and the id listings over the same filter and order. The
// cursor is in page_cursor.hpp, the details of one or many assets in asset_details.hpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "db/connection.hpp"
#include "library/asset_loader_sizes.hpp"
#include "library/asset_record.hpp"
#include "library/listing_limits.hpp"
#include "library/query_request.hpp"
#include "library/sort_key.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace orlix::library {

// The full-text match of a search text: every white-space separated word a quoted prefix
// phrase, joined by AND. Always bound, never spliced into SQL.
std::string build_fts_match(std::string_view text);

// One listing statement under construction: a fixed base, joins and conditions in the order
// added, a pair of ordering terms, and the values bound to its "?" in order.
class QueryBuilder {
 public:
  static constexpr std::string_view kBase = "FROM assets a LEFT JOIN projects p ON p.id = a.project_id";
  // The count's base: no condition reads the project, and every asset has at most one.
  static constexpr std::string_view kAssets = "FROM assets a";

  std::vector<std::string> joins;

  void add_condition(std::string condition) { conditions_.push_back(std::move(condition)); }
  void add_value(SqlValue value) { values_.push_back(std::move(value)); }
  // An integer made in place: a moved variant here draws GCC 12's -Wmaybe-uninitialized, wrongly.
  void add_value(std::int64_t value) { values_.emplace_back(std::in_place_type<std::int64_t>, value); }
  void set_order(std::string first, std::string second) { order_ = {std::move(first), std::move(second)}; }
  // The order turned around: each ordering term's direction the other way.
  void reverse_order();
  // A join, its condition and the condition's value ahead of all the others: the statement
  // narrowed first by what it was built without.
  void put_first(std::string join, std::string condition, SqlValue value);
  // The statement without a condition that binds no value, when it has it.
  void drop_condition(std::string_view condition);
  // The order's first term kept from every index (a unary plus), so that no sort index is walked
  // for it: a statement that selects its rows by id reads them by id and sorts them.
  void bar_order();

  // "SELECT COUNT(*) ..." without order or limit.
  std::string render_count() const;
  // "SELECT a.id ..." without order or limit.
  std::string render_ids() const;
  std::string render_select(std::string_view columns, std::string_view limit) const;
  // The same without the project: a statement that reads no project column then walks an index
  // alone, since the join would read each asset's row for its project id.
  std::string render_assets_select(std::string_view columns, std::string_view limit) const;
  // The same rows, ordered and cut by ids alone first: for an order no index holds, only the
  // page's rows are then read whole and joined to their project.
  std::string render_select_by_ids(std::string_view columns, std::string_view limit) const;
  // The two ordering terms as ORDER BY writes them.
  std::string order_by() const { return order_.first + ", " + order_.second; }
  const std::vector<SqlValue>& values() const { return values_; }
  const std::vector<std::string>& conditions() const { return conditions_; }

 private:
  // The tables a statement reads: the assets alone, or with their projects joined.
  enum class From { Assets, AssetsAndProjects };
  std::string render_from_where(From from) const;

  std::vector<std::string> conditions_;
  std::pair<std::string, std::string> order_;
  std::vector<SqlValue> values_;
};

// How the rows of the asked types are found: as the planner sees fit, through the type index
// (every one of them read, then sorted), or in order from the index of view, type and sort key
// (one type a single walk; several types a walk each, the first rows of each merged).
enum class TypeAccess { Planner, TypeIndex, TypeOrder };

// The filter's joins, conditions and values, in this order: the full-text search (a search of
// white space only adds nothing), the types, favourites, unsorted (no user or project
// collection) and the poly-count range. `collectionIdsAny` and `randomSeed` are the caller's.
void add_filter_conditions(QueryBuilder& q, const FilterDSL& f, TypeAccess types = TypeAccess::Planner);

// Where a listing's total comes from: the per-type counts of its view (of `types`, or of all
// types when empty), those less the filed assets' (Unsorted), the counts of one collection (of
// `types`, or of all types), or its rows themselves.
enum class CountSource { TypeCounts, UnfiledTypeCounts, CollectionCounts, Rows };

// What a request asks for, read from it once: the search's words, the view, the collections,
// the order, where the total comes from and how a page reads the asked types.
struct RequestShape {
  // The full-text match of the search's words; none when it has none.
  std::optional<std::string> search_match;
  // The ids of the search's matches as a JSON array, when they were read already: the listing then
  // selects those, rather than asking the search index again.
  std::optional<std::string> search_ids;
  // The search's match when a walk tests the matches itself: the listing's statements leave the
  // search out, and its count puts it back.
  std::optional<std::string> walked_match;
  std::vector<std::string> types;
  bool trash_view = false;
  // The collections a row must be in one of; the trash view lists every trashed asset instead.
  std::vector<std::string> collections;
  SortKey key = SortKey::Name;
  bool descending = false;
  std::int64_t seed = 0;
  CountSource count = CountSource::Rows;
  // The collection whose counts give the total (with `CountSource::CollectionCounts`).
  std::optional<std::string> counted_collection;
  // How a page reads the rows of the asked types (the id listings leave it to the planner).
  TypeAccess page_types = TypeAccess::Planner;
};
RequestShape shape_of(const PageRequest& request);

// What a request selects and how it orders, built once for the page and the id listings.
struct Listing : RequestShape {
  QueryBuilder query;
  std::string sort_expr;    // the expression rows are ordered and compared by
  std::string index_order;  // the order as a sort index gives it: the key, the flag and the id
};
// With `from_links` the view's sort indexes are barred, so that a collection's rows are found
// from its links and sorted.
Listing build_listing(const PageRequest& request, const RequestShape& shape, TypeAccess types = TypeAccess::Planner,
                      bool from_links = false);
// The listing as the id listings read it: the planner chooses how the types are read.
Listing build_listing(const PageRequest& request);

struct AssetPage {
  std::vector<AssetRecord> items;
  std::uint32_t total = 0;
  std::optional<std::string> cursor_next;
};
inline auto describe(std::type_identity<AssetPage>) {
  return record<AssetPage>("AssetPage", field("items", &AssetPage::items), field("total", &AssetPage::total),
                           field("cursorNext", &AssetPage::cursor_next));
}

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
