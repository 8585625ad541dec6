#include "library/page_plan.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "db/sql.hpp"
#include "db/trash_set.hpp"
#include "library/listing_limits.hpp"
#include "library/page_cursor.hpp"
#include "library/page_ids.hpp"
#include "util/ascii.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::library {

namespace {

constexpr std::uint32_t kDefaultPageSize = kDefaultPageLimit;
constexpr std::uint32_t kMaxPageSize = kMaxPageLimit;
constexpr std::string_view kFavouritesId = db::kFavoritesCollectionId;
constexpr std::string_view kOffsetWithCursor = "A page request takes an offset or a cursor, not both";

// One read of a search's matches: the ids of the search index's matching rows, with the library's
// kept counts of assets, beside which the plan is chosen.
struct SearchMatches {
  // Ascending.
  std::vector<std::int64_t> ids;
  // Assets in the library, the trashed ones included, and the trashed ones.
  std::int64_t library = 0;
  std::int64_t trashed = 0;
};

std::size_t count_among(const std::vector<std::int64_t>& sorted, const std::vector<std::int64_t>& ids) {
  std::size_t n = 0;
  for (std::int64_t id : ids) n += std::ranges::binary_search(sorted, id) ? 1 : 0;
  return n;
}
std::expected<SearchMatches, std::string> read_search_matches(db::Connection& conn, const std::string& match) {
  SearchMatches m;
  m.ids = ORLIX_TRY(read_ids(conn, "SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?", {SqlValue(match)}));
  db::Statement counts = ORLIX_TRY(
      conn.prepare("SELECT COALESCE(SUM(assets), 0), COALESCE(SUM(trashed), 0) FROM asset_type_counts"));
  if (ORLIX_TRY(counts.step())) {
    m.library = counts.column_int64(0);
    m.trashed = counts.column_int64(1);
  }
  return m;
}

// Whether the filter selects by the search and the view alone.
bool search_alone(const FilterDSL& f, const RequestShape& shape) {
  const bool poly_range = has_poly_range(f);
  return shape.types.empty() && shape.collections.empty() && !f.favorites.value_or(false) &&
         !f.unsorted.value_or(false) && !poly_range;
}

// The number of a search's matches that the view lists, from the search index alone: the
// matches less those the view leaves out, the trashed assets (or, in the trash, all but them)
// and the index rows of assets gone. Each of those is read through a key or kept: the trash
// links, the ghosts a batch delete listed (those that still have their index row and no asset),
// and the index's own rows (its table of row sizes, one row per indexed row). None unless the
// library vouches that they are all there is to leave out: the index holds one row for each
// asset and listed ghost, and the trash links name as many assets as the flags.
std::optional<std::uint64_t> total_from_matches(db::Connection& conn, const SearchMatches& m, bool trash_view) {
  auto indexed = conn.query_int64("SELECT COUNT(*) FROM assets_fts_docsize");
  auto ghosts = read_ids(conn, "SELECT g.id FROM fts_ghost_ids g WHERE NOT EXISTS (SELECT 1 FROM assets a WHERE a.id = "
                               "g.id) AND EXISTS (SELECT 1 FROM assets_fts_docsize d WHERE d.id = g.id)");
  auto trashed = read_ids(conn, "SELECT asset_id FROM asset_collections WHERE collection_id = " ORLIX_TRASH_ID_SQL);
  if (!indexed || !ghosts || !trashed) return std::nullopt;
  if (*indexed != m.library + static_cast<std::int64_t>(ghosts->size()) ||
      m.trashed != static_cast<std::int64_t>(trashed->size()))
    return std::nullopt;
  const std::size_t trashed_matches = count_among(m.ids, *trashed);
  if (trash_view) return trashed_matches;
  return m.ids.size() - trashed_matches - count_among(m.ids, *ghosts);
}

// The costs the choice weighs, in sort index entries walked, measured at a million assets
// (bench_listing, "plans by match count"): an entry walked about 0.15 us, a match joined about
// 3.5 us (its row read for the count and again for the page), and the walk's total from the
// search index about 13 ms, mostly the count of the index's rows, so about 0.09 entries for each
// asset of the library. For a page of 200 the plans then cross at about 5,500 matches of a
// million assets and about 320 of 10,000 (there the join wins at 101 matches, the walk at 987).
constexpr double kEntriesPerJoinedMatch = 23.0;
constexpr double kEntriesPerAssetCounted = 0.09;

// Whether walking the sort index costs less than joining the matches: the walk passes over about
// library / (matches in the view) entries for each row it needs, those before the page's place
// included, and counts from the search index; the join reads the row of every match.
bool walk_is_cheaper(const SearchMatches& m, bool trash_view, std::uint64_t needed) {
  const double library = static_cast<double>(std::max<std::int64_t>(m.library, 1));
  const double matches = static_cast<double>(m.ids.size());
  const double share = static_cast<double>(trash_view ? m.trashed : m.library - m.trashed) / library;
  const double in_view = matches * std::clamp(share, 0.0, 1.0);
  const double walked = in_view > 0 ? static_cast<double>(needed) * library / in_view : library;
  return walked + kEntriesPerAssetCounted * library < kEntriesPerJoinedMatch * matches;
}

// Up to this many matches a join reads them by the ids already read, as a bound list, rather
// than asking the search index again: for a narrow search of several words the second match
// costs more than the list (a broad word's prefix is merged whole each time).
constexpr std::size_t kBoundMatchIds = 50000;

std::string json_ids(const std::vector<std::int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

}  // namespace

std::expected<bool, std::string> small_collection(db::Connection& conn, const RequestShape& l) {
  if (!l.counted_collection || *l.counted_collection == kFavouritesId || !l.types.empty() || l.trash_view ||
      l.key == SortKey::Random)
    return false;
  db::Statement st = ORLIX_TRY(prepare_with(
      conn,
      "SELECT (SELECT COALESCE(SUM(assets - trashed), 0) FROM collection_type_counts WHERE collection_id = ?), "
      "(SELECT COALESCE(SUM(assets - trashed), 0) FROM asset_type_counts)",
      {SqlValue(*l.counted_collection)}));
  if (!ORLIX_TRY(st.step())) return false;
  const double collection = static_cast<double>(st.column_int64(0));
  const double view = static_cast<double>(st.column_int64(1));
  return collection * collection < 3.0 * view;
}

std::expected<std::uint32_t, std::string> run_count(db::Connection& conn, const std::string& sql,
                                                    const std::vector<SqlValue>& values) {
  auto st = ORLIX_TRY_WITH(prepare_with(conn, sql, values), "Failed to prepare count query: {}");
  const bool has_row = ORLIX_TRY_WITH(st.step(), "Failed to execute count query: {}");
  if (!has_row) return std::unexpected(std::string("Failed to execute count query: Query returned no rows"));
  if (st.column_type(0) != db::ColumnType::Integer)
    return std::unexpected(std::string("Failed to execute count query: count is not an integer"));
  const std::int64_t n = st.column_int64(0);
  return n <= 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

std::expected<PagePlan, std::string> plan_asset_page(db::Connection& conn, const PageRequest& request,
                                                     SearchPlan search) {
  PagePlan plan;
  plan.page_size = std::min(request.limit.value_or(kDefaultPageSize), kMaxPageSize);
  const RequestShape shape = shape_of(request);
  // A search's matches are read once: they choose the plan and give the walk's test, the join's
  // rows and the total. Should they fail to read, the statements of the join answer (and give its
  // error).
  std::optional<SearchMatches> matches;
  if (shape.search_match && search != SearchPlan::Join)
    if (auto m = read_search_matches(conn, *shape.search_match)) matches = std::move(*m);
  // Only an order some index holds can be walked.
  const bool indexed_order = shape.key != SortKey::Random && shape.key != SortKey::ProjectName;
  // The rows the walk reads up to the page's end (an offset near the top of the range counts as it).
  const std::uint64_t needed = std::min<std::uint64_t>(request.offset.value_or(0),
                                                       std::numeric_limits<std::int64_t>::max()) +
                               std::uint64_t{plan.page_size} + 1;
  // The plan, chosen once. A walk reads the listing without the search, whose matches it tests
  // itself, and counts it with the search, as a join reads it; a join of few matches reads them by
  // the ids read already; any other listing asks the search index itself.
  RequestShape used = shape;
  plan.walked = matches && indexed_order &&
                (search == SearchPlan::Walk || walk_is_cheaper(*matches, shape.trash_view, needed));
  if (plan.walked) {
    used.walked_match = std::exchange(used.search_match, std::nullopt);
    used.page_types = TypeAccess::Planner;
  } else if (matches && matches->ids.size() <= kBoundMatchIds) {
    used.search_ids = json_ids(matches->ids);
  }
  // The total never depends on the cursor: the count is built before its condition. Few matches
  // are counted by their rows; many, from the search index alone when the filter is the search.
  if (matches && !used.search_ids && search_alone(*request.filter, shape))
    if (const auto total = total_from_matches(conn, *matches, shape.trash_view))
      plan.total = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(*total, std::numeric_limits<std::uint32_t>::max()));

  // The page's listing, built once, and its count when the total is not known already.
  const bool from_links = ORLIX_TRY(small_collection(conn, used));
  plan.listing = build_listing(request, used, used.page_types, from_links);
  const Listing& l = plan.listing;
  QueryBuilder& q = plan.listing.query;
  if (!plan.total) std::tie(plan.count_sql, plan.count_values) = count_statement(l);
  // The total, counted now when it is not known yet (the page then takes it from the plan): a page
  // at a place is read from the nearer end, and which end that is depends on it.
  const auto listing_total = [&]() -> std::expected<std::uint64_t, std::string> {
    if (!plan.total) {
      plan.total = ORLIX_TRY(run_count(conn, plan.count_sql, plan.count_values));
      plan.count_sql.clear();
      plan.count_values.clear();
    }
    return *plan.total;
  };

  // The library view with no filter, in project-name order: its page's ids are found first.
  const bool by_project_places = l.key == SortKey::ProjectName && !l.trash_view && q.joins.empty() &&
                                 q.conditions().size() == 1;
  // Where the page starts: after a cursor, or at a place read from the start or, in an order an
  // index holds, from whichever end is nearer.
  std::optional<std::pair<SqlValue, std::int64_t>> keyset;
  // Every id of the view, before the cursor's condition, for a random order.
  const std::string ids_sql = l.key == SortKey::Random ? q.render_ids() : std::string();
  const std::vector<SqlValue> ids_values = l.key == SortKey::Random ? q.values() : std::vector<SqlValue>();
  const std::optional<PaginationCursorPayload> cursor = request.cursor ? decode_page_cursor(*request.cursor)
                                                                       : std::nullopt;
  const bool ascending_compare = l.key == SortKey::Random || !l.descending;
  const std::string_view dir_text = l.descending ? "desc" : "asc";
  std::string after_cursor;
  std::vector<SqlValue> after_values;
  std::uint64_t random_skip = 0;
  std::optional<PlaceRun> run;
  // The page's ids, when found apart from its statement (none past the end), or the statement of
  // its ids; its rows and the one after them.
  std::optional<std::vector<std::int64_t>> ids_by_place;
  std::optional<std::pair<std::string, std::vector<SqlValue>>> select_by_place;
  if (request.offset) {
    if (request.cursor) return std::unexpected(std::string(kOffsetWithCursor));
    const std::uint64_t place = *request.offset;
    const std::uint64_t count = std::uint64_t{plan.page_size} + 1;
    if (l.key == SortKey::Random && !merges_types(l.page_types, l.types)) {
      // The view's ids are read for the page anyway, and give every place.
      random_skip = place;
    } else if (place > 0 && !indexed_order) {
      // The whole view is sorted whichever end it is read from.
      select_by_place = place_select(l, Order::Listed, place, count);
    } else if (place > 0) {
      const std::uint64_t total = ORLIX_TRY(listing_total());
      if (place >= total)
        // Past the end: no rows, and no next cursor.
        ids_by_place.emplace();
      else
        run = run_from_nearer_end(total, place, count);
    }
  } else if (cursor) {
    if (cursor->sort_key != canonical_text(l.key) || !ascii::iequals(cursor->sort_dir, dir_text)) {
      log::out("[Asset Loader] ⚠️ Ignoring cursor due to mismatched sort (cursor: {} {}, request: {} {})",
               cursor->sort_key, cursor->sort_dir, canonical_text(l.key), dir_text);
    } else {
      SqlValue value = ORLIX_TRY(cursor_sort_value(cursor->last_key, l.key));
      auto last_id = parse_decimal(cursor->last_id);
      if (!last_id) return std::unexpected(fmt::format("Invalid cursor lastId: {}", last_id.error()));
      keyset.emplace(std::move(value), *last_id);
    }
  }
  if (keyset) {
    const char* op = ascending_compare ? ">" : "<";
    // The leading bound repeats what the two branches imply: without it the planner reads the
    // sort index from its start and filters, with it the index seeks straight to the cursor.
    after_cursor = fmt::format("{0} {1}= ? AND ({0} {1} ? OR ({0} = ? AND a.id {1} ?))", l.sort_expr, op);
    after_values = {keyset->first, keyset->first, keyset->first, keyset->second};
    q.add_condition(after_cursor);
    for (const auto& v : after_values) q.add_value(v);
  }
  // One row more than the page tells whether another page follows.
  const std::string limit = std::to_string(std::uint64_t{plan.page_size} + 1);
  // Ids the program found for the page (none found: the statement alone answers). They are read
  // by id: beside a type's condition the planner would rather walk that type's sort index for the
  // order, to its end when the ids lie there.
  const auto page_of_ids = [&](const std::optional<std::vector<std::int64_t>>& ids) {
    if (!ids) return;
    q.add_condition(ids->empty() ? std::string("0") : "a.id IN (" + placeholders(ids->size()) + ")");
    for (std::int64_t id : *ids) q.add_value(id);
    q.bar_order();
  };

  // The page's ids. A walk finds them itself, from the start or at a place from the nearer end, in
  // the order turned around there; its listing merges no types and its order is an index's.
  if (plan.walked) {
    page_of_ids(ids_by_place);
    plan.walk_sql = walk_statement(q);
    plan.walk_values = q.values();
    if (!ids_by_place) {
      QueryBuilder walk = q;
      if (run && run->order == Order::Reversed) walk.reverse_order();
      const IdSet matched(matches->ids);
      page_of_ids(ORLIX_TRY(walk_ids(conn, walk, matched, Kept::Members, run ? run->skip : 0,
                                     run ? run->count : std::uint64_t{plan.page_size} + 1)));
    }
  } else {
    // A join's page at a place: by a walk of Favorites or Unsorted tested against the view's set,
    // or by the statement of the place's ids.
    if (run) {
      ids_by_place = ORLIX_TRY(set_walk_ids(conn, request, l, *plan.total, *run));
      if (!ids_by_place) select_by_place = place_select(l, run->order, run->skip, run->count);
    }
    const bool by_place = ids_by_place || select_by_place;
    if (merges_types(l.page_types, l.types) && !by_place) {
      // The first rows of each type, each read in order from its own part of the index; the page
      // is the first of these together.
      std::string arms;
      for (const auto& type : distinct_texts(l.types)) {
        if (!arms.empty()) arms += " UNION ALL ";
        arms += fmt::format("SELECT id FROM (SELECT a.id FROM assets a WHERE {} = {} AND a.asset_type = ?{} "
                            "ORDER BY {} LIMIT {})",
                            db::in_trash_sql("a.id"), l.trash_view ? 1 : 0,
                            after_cursor.empty() ? "" : " AND " + after_cursor, l.index_order, limit);
        q.add_value(type);
        for (const auto& v : after_values) q.add_value(v);
      }
      q.add_condition("a.id IN (" + arms + ")");
    }
    page_of_ids(ids_by_place);
    if (select_by_place) {
      // The statement of the place's ids inside the page's own, read by id the same way.
      q.add_condition("a.id IN (" + select_by_place->first + ")");
      for (const auto& v : select_by_place->second) q.add_value(v);
      q.bar_order();
    }
    if (l.key == SortKey::Random && !merges_types(l.page_types, l.types))
      page_of_ids(ORLIX_TRY(
          random_order_ids(conn, ids_sql, ids_values, l.seed, keyset, std::size_t{plan.page_size} + 1, random_skip)));
    if (by_project_places && !by_place)
      page_of_ids(ORLIX_TRY(project_order_ids(conn, l.descending, keyset, std::uint64_t{plan.page_size} + 1)));
  }
  // An order no index holds is sorted by ids first (a random order's, should the program not have
  // found them), sparing reading every row whole and looking up its project; so are a small
  // collection's rows in any order but the project's, which needs the project row, and the rows of
  // some types in some collections, which are read from the types' indexes and sorted: their ids
  // and keys come from those indexes alone.
  const bool types_in_collections = !l.types.empty() && !l.collections.empty();
  const bool ids_first = l.key == SortKey::Random ||
                         ((from_links || types_in_collections) && l.key != SortKey::ProjectName);
  plan.page_sql = ids_first ? q.render_select_by_ids(kPageColumns, limit) : q.render_select(kPageColumns, limit);
  plan.page_values = q.values();
  return plan;
}

}  // namespace orlix::library
