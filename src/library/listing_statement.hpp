#pragma once
// The listing's statements: what a request selects and how it orders, read from it once, and
// the SQL of its rows, its ids at a run of places and its total, every outside value bound.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "db/system_ids.hpp"
#include "library/asset_loader_sizes.hpp"
#include "library/query_request.hpp"
#include "library/sort_key.hpp"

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

  void add_condition(std::string_view condition) { conditions_.emplace_back(condition); }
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

// Whether the filter bounds the poly count at either end.
inline bool has_poly_range(const FilterDSL& f) {
  return f.poly_count_range && (f.poly_count_range->min || f.poly_count_range->max);
}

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

// The condition of Favorites and that of Unsorted (no user or project collection), neither
// binding a value.
inline constexpr std::string_view kFavouritesCondition =
    "EXISTS (SELECT 1 FROM asset_collections ac_fav WHERE ac_fav.asset_id = a.id AND ac_fav.collection_id = " ORLIX_FAVORITES_ID_SQL
    ")";
inline constexpr std::string_view kUnsortedCondition =
    "NOT EXISTS (SELECT 1 FROM asset_collections ac_u JOIN collections c_u ON c_u.id = ac_u.collection_id WHERE "
    "ac_u.asset_id = a.id AND " ORLIX_FILED("c_u") ")";

// `count` bound places: "?, ?, ...".
std::string placeholders(std::size_t count);
// The texts once each, in the order first met.
std::vector<std::string> distinct_texts(const std::vector<std::string>& texts);
// Several types read in type order are merged from one walk each: the outer statement reads
// the merged rows by id, so it must not seek the indexes itself.
bool merges_types(TypeAccess types, const std::vector<std::string>& asked);

// The statement prepared with the values bound to its "?" in order.
std::expected<db::Statement, std::string> prepare_with(db::Connection& conn, const std::string& sql,
                                                       const std::vector<SqlValue>& values);

// The statement of a listing's total and its values: from the kept counts where its count
// source allows, otherwise its rows counted (a walk's with its search put back).
std::pair<std::string, std::vector<SqlValue>> count_statement(const Listing& l);

// The listing's order, or that order turned around (the rows from its end).
enum class Order { Listed, Reversed };

// The statement of the ids of the rows at 0-based places [skip, skip + count) of the listing in
// `order`, and its values; fewer when the listing is shorter.
std::pair<std::string, std::vector<SqlValue>> place_select(const Listing& l, Order order, std::uint64_t skip,
                                                           std::uint64_t count);

}  // namespace orlix::library
