#include "library/page_ids.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/connection_setup.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "db/trash_set.hpp"
#include "util/expected.hpp"

namespace orlix::library {

namespace {

// The projects that hold assets, found by one seek of the project index each, with their
// places in the project-name order (equal names in one place), those before the cursor's left
// out. Every project named nothing, and every asset whose project row is gone, sorts as "".
constexpr std::string_view kProjectPlaces =
    "WITH RECURSIVE pids(x) AS (SELECT (SELECT MIN(project_id) FROM assets) UNION ALL SELECT (SELECT "
    "MIN(project_id) FROM assets WHERE project_id > x) FROM pids WHERE x IS NOT NULL) SELECT DENSE_RANK() OVER "
    "(ORDER BY COALESCE(p.name, '') COLLATE NOCASE {0}) AS place, pids.x, {1} FROM pids LEFT JOIN projects p ON p.id "
    "= pids.x WHERE pids.x IS NOT NULL{2} ORDER BY place";
// A view that a walk to a place can tell its rows in by a set of ids read once, rather than by a
// probe of the links for each entry it passes: Favorites (the favourites' ids) and Unsorted (every
// asset but the filed ones). The costs are in entries of a sort index walked and tested against
// the set, measured at a million assets (about 0.12 us each): a probe of a favourite's link about
// 15, of the filed links (the collection read too) about 20; an id of the set read about 7 (a
// favourite's, through the collections' index) or 2 (a filed asset's, in a scan of every link).
struct ViewSet {
  bool favourites = false;
  double probe_entries = 0;
  double id_entries = 0;
};

constexpr std::string_view kFavouriteIds =
    "SELECT asset_id FROM asset_collections WHERE collection_id = " ORLIX_FAVORITES_ID_SQL;
// The unary plus keeps the collections' index from giving the links: a scan of the links' own
// index reads every id from the index alone, in id order.
constexpr std::string_view kFiledIds =
    "SELECT ac.asset_id FROM asset_collections ac WHERE +ac.collection_id IN (SELECT c.id FROM collections c WHERE " ORLIX_FILED(
        "c") ")";

// The set of a listing of Favorites or Unsorted with no search and no collection (its other
// conditions stay in the walk); none for any other.
std::optional<ViewSet> view_set_of(const PageRequest& request, const Listing& l) {
  if (!request.filter || l.search_match || l.search_ids || !l.collections.empty()) return std::nullopt;
  const bool favourites = request.filter->favorites.value_or(false);
  if (favourites == request.filter->unsorted.value_or(false)) return std::nullopt;
  return favourites ? ViewSet{true, 15, 7} : ViewSet{false, 20, 2};
}

}  // namespace

std::string walk_statement(const QueryBuilder& q) { return q.render_ids() + " ORDER BY " + q.order_by(); }

std::expected<std::vector<std::int64_t>, std::string> walk_ids(db::Connection& conn, const QueryBuilder& q,
                                                               const IdSet& set, Kept kept, std::uint64_t skip,
                                                               std::size_t limit) {
  const bool members = kept == Kept::Members;
  std::vector<std::int64_t> ids;
  if (limit == 0) return ids;
  db::Statement st = ORLIX_TRY(prepare_with(conn, walk_statement(q), q.values()));
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    const std::int64_t id = row.column_int64(0);
    if (set.contains(id) != members) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    ids.push_back(id);
    if (ids.size() == limit) return ids;
  }
  if (rows.error()) return std::unexpected(*rows.error());
  return ids;
}

std::expected<std::vector<std::int64_t>, std::string> read_ids(db::Connection& conn, std::string_view sql,
                                                               const std::vector<SqlValue>& values) {
  db::Statement st = ORLIX_TRY(prepare_with(conn, std::string(sql), values));
  std::vector<std::int64_t> ids;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) ids.push_back(row.column_int64(0));
  if (rows.error()) return std::unexpected(*rows.error());
  if (!std::ranges::is_sorted(ids)) std::ranges::sort(ids);
  return ids;
}

std::expected<std::optional<std::vector<std::int64_t>>, std::string> random_order_ids(
    db::Connection& conn, const std::string& ids_sql, const std::vector<SqlValue>& values, std::int64_t seed,
    const std::optional<std::pair<SqlValue, std::int64_t>>& after, std::size_t limit, std::uint64_t skip) {
  std::optional<std::pair<std::int64_t, std::int64_t>> past;
  if (after) {
    const auto* place = std::get_if<std::int64_t>(&after->first);
    if (!place) return std::nullopt;
    past.emplace(*place, after->second);
  }
  db::Statement st = ORLIX_TRY(prepare_with(conn, ids_sql, values));
  if (skip > 0) {
    // Every place is kept: the page's are those after the first `skip` in order, which a
    // partition finds without sorting the rest.
    std::vector<std::pair<std::int64_t, std::int64_t>> places;
    db::sql::Rows rows(st);
    for (const db::Statement& row : rows) {
      const std::int64_t id = row.column_int64(0);
      places.emplace_back(db::orx_hash(seed, id), id);
    }
    if (rows.error()) return std::unexpected(*rows.error());
    std::vector<std::int64_t> ids;
    if (skip >= places.size()) return ids;
    const auto first = places.begin() + static_cast<std::ptrdiff_t>(skip);
    std::ranges::nth_element(places, first);
    const auto last = first + static_cast<std::ptrdiff_t>(std::min<std::size_t>(limit, places.end() - first));
    std::partial_sort(first, last, places.end());
    for (auto it = first; it != last; ++it) ids.push_back(it->second);
    return ids;
  }
  // The kept places, the last one kept at the front.
  std::vector<std::pair<std::int64_t, std::int64_t>> kept;
  kept.reserve(limit + 1);
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    const std::int64_t id = row.column_int64(0);
    const std::pair<std::int64_t, std::int64_t> place{db::orx_hash(seed, id), id};
    if (past && place <= *past) continue;
    if (kept.size() == limit) {
      if (limit == 0 || place >= kept.front()) continue;
      std::ranges::pop_heap(kept);
      kept.pop_back();
    }
    kept.push_back(place);
    std::ranges::push_heap(kept);
  }
  if (rows.error()) return std::unexpected(*rows.error());
  std::ranges::sort_heap(kept);
  std::vector<std::int64_t> ids;
  ids.reserve(kept.size());
  for (const auto& [hash, id] : kept) ids.push_back(id);
  return ids;
}

std::expected<std::optional<std::vector<std::int64_t>>, std::string> project_order_ids(
    db::Connection& conn, bool descending, const std::optional<std::pair<SqlValue, std::int64_t>>& after,
    std::uint64_t limit) {
  const char* dir = descending ? "DESC" : "ASC";
  std::vector<SqlValue> values;
  std::string same = "0";
  std::string from_cursor;
  if (after) {
    same = "COALESCE(p.name, '') COLLATE NOCASE = ?1";
    from_cursor = fmt::format(" AND COALESCE(p.name, '') COLLATE NOCASE {} ?1", descending ? "<=" : ">=");
    values.push_back(after->first);
  }
  db::Statement places = ORLIX_TRY(
      prepare_with(conn, fmt::format(fmt::runtime(kProjectPlaces), dir, same, from_cursor), values));
  struct Place {
    std::vector<std::int64_t> projects;
    bool cursor_place = false;
  };
  std::vector<Place> order;
  std::int64_t current = -1;
  db::sql::Rows rows(places);
  for (const db::Statement& row : rows) {
    if (row.column_type(1) != db::ColumnType::Integer) return std::nullopt;
    if (row.column_int64(0) != current) {
      current = row.column_int64(0);
      order.push_back(Place{{}, row.column_int64(2) != 0});
    }
    order.back().projects.push_back(row.column_int64(1));
  }
  if (rows.error()) return std::unexpected(*rows.error());

  std::vector<std::int64_t> ids;
  for (const Place& place : order) {
    if (ids.size() >= limit) break;
    std::vector<SqlValue> arm_values(place.projects.begin(), place.projects.end());
    std::string past_cursor;
    if (place.cursor_place) {
      past_cursor = fmt::format(" AND a.id {} ?", descending ? "<" : ">");
      arm_values.emplace_back(after->second);
    }
    arm_values.emplace_back(static_cast<std::int64_t>(limit - ids.size()));
    db::Statement arm = ORLIX_TRY(prepare_with(
        conn,
        fmt::format("SELECT a.id FROM assets a INDEXED BY idx_assets_project_id WHERE a.project_id IN ({}) AND "
                    "{} = 0{} ORDER BY a.id {} LIMIT ?",
                    placeholders(place.projects.size()), db::in_trash_sql("a.id"), past_cursor, dir),
        arm_values));
    db::sql::Rows arm_rows(arm);
    for (const db::Statement& row : arm_rows) ids.push_back(row.column_int64(0));
    if (arm_rows.error()) return std::unexpected(*arm_rows.error());
  }
  return ids;
}

PlaceRun run_from_nearer_end(std::uint64_t total, std::uint64_t place, std::uint64_t count) {
  const std::uint64_t end = place + std::min(count, total - place);
  if (total - place < place + count) return {Order::Reversed, total - end, end - place};
  return {Order::Listed, place, end - place};
}

std::expected<std::optional<std::vector<std::int64_t>>, std::string> set_walk_ids(db::Connection& conn,
                                                                                  const PageRequest& request,
                                                                                  const Listing& l, std::uint64_t total,
                                                                                  const PlaceRun& run) {
  if (const auto set = view_set_of(request, l)) {
    db::Statement st = ORLIX_TRY(conn.prepare(fmt::format(
        "SELECT (SELECT COALESCE(SUM(assets), 0) FROM asset_type_counts), (SELECT COALESCE(SUM(assets), 0) FROM {})",
        set->favourites ? "collection_type_counts WHERE collection_id = " ORLIX_FAVORITES_ID_SQL
                        : "filed_type_counts")));
    if (ORLIX_TRY(st.step())) {
      const double library = static_cast<double>(st.column_int64(0));
      const double ids = static_cast<double>(st.column_int64(1));
      const double entries = static_cast<double>(run.skip + run.count) * library / static_cast<double>(total);
      if (ids * set->id_entries + entries < entries * set->probe_entries) {
        const IdSet members(ORLIX_TRY(read_ids(conn, set->favourites ? kFavouriteIds : kFiledIds)));
        QueryBuilder walk = l.query;
        walk.drop_condition(set->favourites ? kFavouritesCondition : kUnsortedCondition);
        if (run.order == Order::Reversed) walk.reverse_order();
        return walk_ids(conn, walk, members, set->favourites ? Kept::Members : Kept::Others, run.skip, run.count);
      }
    }
  }
  return std::nullopt;
}

}  // namespace orlix::library
