#include "library/collection_stats.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <span>
#include <unordered_set>
#include <variant>

#include "db/connection.hpp"
#include "db/content_sizes.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "db/trash_set.hpp"
#include "library/listing_statement.hpp"
#include "library/asset_loader_sizes.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::library {

namespace {

// clang-format off
constexpr std::string_view kNotTrashed =
    "NOT EXISTS (SELECT 1 FROM asset_collections ac_t WHERE ac_t.asset_id = a.id AND ac_t.collection_id = "
    ORLIX_TRASH_ID_SQL ")";

struct SpecialView {
  const char* ids[2];
  StatsView view;
  std::string_view condition;
  const char* name;
};
constexpr SpecialView kViews[] = {
    {{"all", db::kAllCollectionId}, StatsView::All, kNotTrashed, "All Assets"},
    {{"root", db::kRepositoryStatsId}, StatsView::Repository, kNotTrashed, "Repository Stats"},
    {{"trash", db::kTrashCollectionId},
     StatsView::Trash,
     "EXISTS (SELECT 1 FROM asset_collections ac_trash WHERE ac_trash.asset_id = a.id AND ac_trash.collection_id = "
     ORLIX_TRASH_ID_SQL ")",
     "Trash"},
    {{"unsorted", db::kUnsortedCollectionId},
     StatsView::Unsorted,
     "NOT EXISTS (SELECT 1 FROM asset_collections ac_u JOIN collections c_u ON c_u.id = ac_u.collection_id WHERE "
     "ac_u.asset_id = a.id AND " ORLIX_USER_COLLECTION("c_u") ")",
     "Unsorted"},
    {{"favorites", db::kFavoritesCollectionId},
     StatsView::Favorites,
     "EXISTS (SELECT 1 FROM asset_collections ac_fav WHERE ac_fav.asset_id = a.id AND ac_fav.collection_id = "
     ORLIX_FAVORITES_ID_SQL ")",
     "Favorites"},
};
// clang-format on

std::string marks(std::size_t count, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? std::string(sep) : "") + "?";
  return out;
}

// The scope's statement pieces: "FROM assets a <joins> <where>" and the values in order.
struct ScopeSql {
  std::string from;
  std::vector<SqlValue> values;
  // Each asset's trash flag as the scope reads it: a constant where its condition already holds
  // it to one value, so that no row asks the set of trashed ids twice.
  std::string trash_flag = db::in_trash_sql("a.id");
  // "SELECT <columns> <from><tail>", prepared and bound.
  std::expected<db::Statement, std::string> select(db::Connection& conn, std::string_view columns,
                                                   std::string_view tail = "") const {
    db::Statement st = ORLIX_TRY(conn.prepare(fmt::format("SELECT {} {}{}", columns, from, tail)));
    bind_values(st, values);
    return st;
  }
  // A statement over the scope's distinct assets: "... IN (SELECT a.id <from>)".
  std::expected<db::Statement, std::string> over_ids(db::Connection& conn, std::string_view head,
                                                     std::string_view tail = "") const {
    db::Statement st = ORLIX_TRY(conn.prepare(fmt::format("{} (SELECT a.id {}){}", head, from, tail)));
    bind_values(st, values);
    return st;
  }
};

// A figure whose statement failed stays 0 and says why on standard error.
void figure_failed(std::string_view figure, const std::string& error) {
  log::err("[Backend] ⚠️ Collection stats: {} left at 0: {}", figure, error);
}

std::expected<std::int64_t, std::string> single_int(std::expected<db::Statement, std::string> st) {
  if (!st) return std::unexpected(st.error());
  if (!ORLIX_TRY(st->step())) return 0;
  return st->column_is_null(0) ? 0 : st->column_int64(0);
}

// GCC 12 takes the figure for maybe uninitialized where it inlines this into a caller that moves
// the figure in: a false positive of its -Wmaybe-uninitialized (`*r` is read only when `r` holds one).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::int64_t figure(std::string_view name, std::expected<std::int64_t, std::string> r) {
  if (r) return *r;
  figure_failed(name, r.error());
  return 0;
}
#pragma GCC diagnostic pop

std::expected<std::int64_t, std::string> clamp_size(std::expected<std::uint64_t, std::string> bytes) {
  if (!bytes) return std::unexpected(bytes.error());
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*bytes, std::numeric_limits<std::int64_t>::max()));
}

// The byte count of the assets a statement selects, shared content counted once.
std::expected<std::int64_t, std::string> unique_size(db::Connection& conn, const std::string& sql,
                                                     const std::vector<SqlValue>& values) {
  return clamp_size(calculate_unique_size(conn, sql, values));
}

// The same assets as a scope's condition, found the way the listing finds them: the views of the
// whole library through the trash flag the triggers keep on every asset, the trash and the
// favourites through their links.
std::string fast_condition(const StatsScope& scope) {
  switch (scope.view) {
    case StatsView::All:
    case StatsView::Repository: return "WHERE " + db::in_trash_sql("a.id") + " = 0";
    case StatsView::Trash:
      return "WHERE a.id IN (SELECT asset_id FROM asset_collections WHERE collection_id = " ORLIX_TRASH_ID_SQL ")";
    case StatsView::Favorites:
      return "WHERE a.id IN (SELECT asset_id FROM asset_collections WHERE collection_id = " ORLIX_FAVORITES_ID_SQL ")";
    default: return scope.condition;
  }
}

// The scope's distinct assets, read once: which ids they are, their number, poly count and types.
struct ScopeWalk {
  std::vector<bool> in;
  std::int64_t count = 0;
  std::int64_t first = -1;           // the first asset met
  std::vector<std::int64_t> spread;  // a few of its assets, spread over its ids, the first among them
  std::int64_t poly = 0;
  bool poly_overflow = false;
  bool kept = false, trashed = false;  // whether it holds assets outside the trash, in it
  std::set<std::string> types;
  bool has(std::int64_t id) const {
    return id >= 0 && static_cast<std::uint64_t>(id) < in.size() && in[static_cast<std::size_t>(id)];
  }
};

// Ids beyond this many leave the walk to the statements: its marks would take too much memory.
constexpr std::int64_t kMostWalkedId = std::int64_t{1} << 28;

// The walk, or none when a value is not one the statements would sum alike (a poly count that is
// no integer) or an id is out of the marks' reach; the statements then answer. A scope that is
// the links of collections alone may give `linked_ids`, the statement of the linked asset ids
// (or, `all_but`, of the ids it leaves out): when they are many, the assets are then read from
// the index of type and poly count, walked whole, instead of row by row.
std::optional<ScopeWalk> walk_scope(db::Connection& conn, const ScopeSql& fast, const ScopeSql* linked_ids,
                                    bool all_but = false) {
  auto top = conn.query_int64("SELECT COALESCE(MAX(id), 0) FROM assets");
  if (!top || *top < 0 || *top >= kMostWalkedId) return std::nullopt;
  std::vector<bool> wanted;
  if (linked_ids) {
    auto ids = conn.prepare(linked_ids->from);
    if (!ids) return std::nullopt;
    bind_values(*ids, linked_ids->values);
    wanted.assign(static_cast<std::size_t>(*top) + 1, false);
    std::int64_t many = 0;
    db::sql::Rows rows(*ids);
    for (const db::Statement& row : rows) {
      const std::int64_t id = row.column_int64(0);
      if (row.column_type(0) == db::ColumnType::Integer && id >= 0 && id <= *top &&
          !wanted[static_cast<std::size_t>(id)]) {
        wanted[static_cast<std::size_t>(id)] = true;
        ++many;
      }
    }
    if (rows.error()) return std::nullopt;
    if (all_but) wanted.flip();
    // Row by row costs some thirty times a step of the index.
    else if (many * 32 < *top)
      wanted.clear();
  }
  auto st = !wanted.empty()
                ? conn.prepare("SELECT a.id, COALESCE(a.poly_count, 0), a.asset_type, " + db::in_trash_sql("a.id") +
                               " FROM assets a INDEXED BY idx_assets_type_by_poly_count")
                : fast.select(conn, "a.id, COALESCE(a.poly_count, 0), a.asset_type, " + fast.trash_flag);
  if (!st) return std::nullopt;
  ScopeWalk walk;
  std::optional<std::string> last_type;
  walk.in.assign(static_cast<std::size_t>(*top) + 1, false);
  db::sql::Rows rows(*st);
  for (const db::Statement& row : rows) {
    const std::int64_t id = row.column_int64(0);
    if (id < 0 || id > *top) return std::nullopt;
    if (!wanted.empty() && !wanted[static_cast<std::size_t>(id)]) continue;
    if (walk.in[static_cast<std::size_t>(id)]) continue;
    walk.in[static_cast<std::size_t>(id)] = true;
    if (walk.count++ == 0) walk.first = id;
    (row.column_int64(3) != 0 ? walk.trashed : walk.kept) = true;
    if (row.column_type(1) != db::ColumnType::Integer) return std::nullopt;
    if (__builtin_add_overflow(walk.poly, row.column_int64(1), &walk.poly)) walk.poly_overflow = true;
    // The walk mostly meets the types one run after another: only a change is looked up.
    if (row.column_type(2) == db::ColumnType::Text) {
      const std::string_view type = row.column_text_view(2);
      if (!last_type || type != *last_type) last_type = *walk.types.emplace(type).first;
    }
  }
  if (rows.error()) return std::nullopt;
  constexpr std::int64_t kSpread = 16;
  const std::int64_t step = std::max<std::int64_t>(1, walk.count / kSpread);
  walk.spread.push_back(walk.first);
  std::int64_t rank = 0;
  for (std::size_t id = 0; id < walk.in.size() && static_cast<std::int64_t>(walk.spread.size()) < kSpread; ++id)
    if (walk.in[id] && ++rank % step == 0 && static_cast<std::int64_t>(id) != walk.first)
      walk.spread.push_back(static_cast<std::int64_t>(id));
  return walk;
}

// The names (of tags or of collections) that every asset of the walk bears, in byte order. Only
// the names that a few of its assets all bear can be; each is kept when the assets linked to
// whatever bears that name take in every asset of the walk.
std::expected<std::vector<std::string>, std::string> shared_names(db::Connection& conn, std::string_view names_of_asset,
                                                                  std::string_view assets_of_name,
                                                                  const ScopeWalk& walk) {
  std::set<std::string> candidates;
  {
    db::Statement names = ORLIX_TRY(conn.prepare(names_of_asset));
    for (std::size_t i = 0; i < walk.spread.size() && (i == 0 || !candidates.empty()); ++i) {
      std::set<std::string> borne;
      names.reset();
      names.bind(1, walk.spread[i]);
      for (const db::Statement& row : db::sql::Rows(names))
        if (row.column_type(0) == db::ColumnType::Text) {
          std::string name = row.column_text(0);
          if (i == 0 || candidates.contains(name)) borne.insert(std::move(name));
        }
      candidates = std::move(borne);
    }
  }
  db::Statement assets = ORLIX_TRY(conn.prepare(assets_of_name));
  std::vector<std::string> shared;
  std::vector<bool> seen;
  for (const auto& name : candidates) {
    seen.assign(walk.in.size(), false);
    std::int64_t reached = 0;
    assets.reset();
    assets.bind(1, std::string_view(name));
    for (const db::Statement& row : db::sql::Rows(assets)) {
      const std::int64_t id = row.column_int64(0);
      if (!walk.has(id) || seen[static_cast<std::size_t>(id)]) continue;
      seen[static_cast<std::size_t>(id)] = true;
      if (++reached == walk.count) break;
    }
    if (reached == walk.count) shared.push_back(name);
  }
  return shared;
}

// How many distinct values (tag or collection ids) the links of the walk's assets hold: read
// asset by asset from the index that leads with the asset (`values_of_asset`, bound with the
// id), or, for a scope of a sixteenth of the library or more, from all the links in one walk
// (`all_links`, the asset id and the value).
std::expected<std::int64_t, std::string> linked(db::Connection& conn, std::string_view values_of_asset,
                                                std::string_view all_links, const ScopeWalk& walk) {
  std::unordered_set<std::int64_t> numbers;
  std::unordered_set<std::string> texts;
  auto take = [&](const db::Statement& row, int column) {
    if (row.column_type(column) == db::ColumnType::Integer)
      numbers.insert(row.column_int64(column));
    else if (!row.column_is_null(column)) {
      const std::string_view v = row.column_text_view(column);
      if (texts.find(std::string(v)) == texts.end()) texts.emplace(v);
    }
  };
  if (walk.count * 16 >= static_cast<std::int64_t>(walk.in.size())) {
    db::Statement st = ORLIX_TRY(conn.prepare(all_links));
    db::sql::Rows rows(st);
    for (const db::Statement& row : rows)
      if (walk.has(row.column_int64(0))) take(row, 1);
    if (rows.error()) return std::unexpected(*rows.error());
  } else {
    db::Statement st = ORLIX_TRY(conn.prepare(values_of_asset));
    for (std::size_t id = 0; id < walk.in.size(); ++id) {
      if (!walk.in[id]) continue;
      st.reset();
      st.bind(1, static_cast<std::int64_t>(id));
      while (ORLIX_TRY(st.step())) take(st, 0);
    }
  }
  return static_cast<std::int64_t>(numbers.size() + texts.size());
}

// How many of `candidates` (tags or collections) hold at least one asset of the walk: each
// one's links are read in turn until the first asset in scope. None once more than `budget`
// links have been read: the scope's own links are then the shorter way.
std::expected<std::optional<std::int64_t>, std::string> holding(db::Connection& conn, std::string_view candidates,
                                                                std::string_view links_of, const ScopeWalk& walk,
                                                                std::int64_t budget) {
  db::Statement list = ORLIX_TRY(conn.prepare(candidates));
  db::Statement links = ORLIX_TRY(conn.prepare(links_of));
  std::int64_t held = 0;
  db::sql::Rows rows(list);
  for (const db::Statement& row : rows) {
    links.reset();
    if (row.column_type(0) == db::ColumnType::Integer)
      links.bind(1, row.column_int64(0));
    else
      links.bind(1, row.column_text_view(0));
    while (ORLIX_TRY(links.step())) {
      if (--budget < 0) return std::nullopt;
      if (walk.has(links.column_int64(0))) {
        ++held;
        break;
      }
    }
  }
  if (rows.error()) return std::unexpected(*rows.error());
  return held;
}
// The count and poly count that a statement gives in one row.
void read_count(std::expected<db::Statement, std::string> st, CollectionStats& stats) {
  if (!st) {
    figure_failed("assetCount", st.error());
  } else if (auto row = st->step(); !row) {
    figure_failed("assetCount", row.error());
  } else if (*row) {
    stats.asset_count = st->column_int64(0);
    stats.total_poly_count = st->column_int64(1);
  }
}

// The types that a statement gives, in its order.
std::expected<void, std::string> read_types(std::expected<db::Statement, std::string> st, CollectionStats& stats) {
  db::Statement types = ORLIX_TRY(std::move(st));
  for (const db::Statement& row : db::sql::Rows(types))
    if (row.column_type(0) == db::ColumnType::Text) stats.types.push_back(row.column_text(0));
  return {};
}

// The figures that hang on which assets the scope holds are read in one of three ways, chosen
// once by `plan_stats` and then carried out whole; the name and the nested figures are read
// alike whichever it is. In every one, an asset in two selected collections (one row per
// collection) counts once.

// The whole library outside the trash, narrowed by nothing: its figures come from the trash flag,
// its indexes and the per-type, per-collection and per-tag counts, its packages from their index.
// The trash's own links are all of trashed assets, so no count needs them.
struct WholeLibraryPlan {
  std::expected<void, std::string> read(db::Connection& conn, CollectionStats& stats) const {
    read_count(conn.prepare("SELECT COUNT(*), COALESCE(SUM(COALESCE(a.poly_count, 0)), 0) FROM assets a INDEXED BY "
                            "idx_assets_by_poly_count WHERE " +
                            db::in_trash_sql("a.id") + " = 0"),
               stats);
    stats.total_size = figure("totalSize", clamp_size(db::library_unique_size(conn)));
    if (auto types = read_types(
            conn.prepare(
                "SELECT asset_type FROM asset_type_counts WHERE assets > trashed ORDER BY asset_type LIMIT 10"),
            stats);
        !types)
      return types;
    if (stats.asset_count >= 1)
      stats.related_collections_count = figure(
          "relatedCollectionsCount",
          single_int(conn.prepare("SELECT COUNT(DISTINCT collection_id) FROM collection_type_counts WHERE assets > "
                                  "trashed")));
    stats.tags_count = figure("tagsCount",
                              single_int(conn.prepare("SELECT COUNT(*) FROM tag_asset_counts WHERE assets > trashed")));
    return {};
  }
};

// A scope walked once, found as the listing finds its rows: its figures come from that walk and
// from the links of the tags and collections.
struct WalkPlan {
  ScopeWalk walk;
  // Whether the names that every asset bears are asked (they are not of the whole library).
  bool names_shared = false;
  // The types of the whole library narrowed by types alone, else none: its collections are then
  // those whose per-type counts hold one of the types outside the trash.
  std::span<const std::string> types_alone;

  std::expected<void, std::string> read(db::Connection& conn, CollectionStats& stats) const {
    if (walk.poly_overflow)
      figure_failed("assetCount", "integer overflow");
    else
      stats.asset_count = walk.count, stats.total_poly_count = walk.poly;
    stats.total_size = figure("totalSize", clamp_size(db::scoped_unique_size(conn, walk.in, walk.kept, walk.trashed)));
    // The first ten in byte order, as the type index gives them.
    for (const auto& type : walk.types) {
      if (stats.types.size() == 10) break;
      stats.types.push_back(type);
    }
    if (names_shared && stats.asset_count >= 1) {
      for (auto& name : ORLIX_TRY(shared_names(
               conn, "SELECT t.name FROM asset_tags at JOIN tags t ON t.id = at.tag_id WHERE at.asset_id = ?",
               "SELECT at.asset_id FROM tags t JOIN asset_tags at ON at.tag_id = t.id WHERE t.name = ?", walk)))
        stats.common_tags.push_back(TagCount{std::move(name), stats.asset_count, 0});
      for (auto& name : ORLIX_TRY(shared_names(
               conn,
               "SELECT c.name FROM asset_collections ac JOIN collections c ON c.id = ac.collection_id WHERE "
               "ac.asset_id = ?",
               "SELECT ac.asset_id FROM collections c JOIN asset_collections ac ON ac.collection_id = c.id WHERE "
               "c.name = ?",
               walk)))
        stats.common_collections.push_back(CollectionCount{std::move(name), stats.asset_count});
    }
    if (stats.asset_count >= 1 && !types_alone.empty())
      stats.related_collections_count = figure("relatedCollectionsCount", single_int(type_collections(conn)));
    else if (stats.asset_count >= 1)
      stats.related_collections_count = figure(
          "relatedCollectionsCount",
          from_their_links(conn,
                           walk.trashed ? "SELECT collection_id FROM collection_type_counts GROUP BY "
                                          "collection_id HAVING SUM(assets) > 0 UNION ALL SELECT " ORLIX_TRASH_ID_SQL
                                        : "SELECT collection_id FROM collection_type_counts GROUP BY "
                                          "collection_id HAVING SUM(assets) > SUM(trashed)",
                           "SELECT asset_id FROM asset_collections WHERE collection_id = ?",
                           "SELECT collection_id FROM asset_collections WHERE asset_id = ?",
                           "SELECT asset_id, collection_id FROM asset_collections"));
    stats.tags_count = figure(
        "tagsCount", from_their_links(conn,
                                      walk.trashed ? "SELECT tag_id FROM tag_asset_counts WHERE assets > 0"
                                                   : "SELECT tag_id FROM tag_asset_counts WHERE assets > trashed",
                                      "SELECT asset_id FROM asset_tags WHERE tag_id = ?",
                                      "SELECT tag_id FROM asset_tags WHERE asset_id = ?",
                                      "SELECT asset_id, tag_id FROM asset_tags"));
    return {};
  }

 private:
  // How many tags or collections hold an asset of the walk: found from their own links, each read
  // until its first asset of the scope, while that reads no more links than half the scope's
  // assets; past that, from the links of the scope's own assets.
  std::expected<std::int64_t, std::string> from_their_links(db::Connection& conn, std::string_view candidates,
                                                            std::string_view links_of, std::string_view values_of_asset,
                                                            std::string_view all_links) const {
    const std::optional<std::int64_t> held = ORLIX_TRY(holding(conn, candidates, links_of, walk, walk.count / 2));
    if (!held) return linked(conn, values_of_asset, all_links, walk);
    return *held;
  }

  std::expected<db::Statement, std::string> type_collections(db::Connection& conn) const {
    db::Statement st = ORLIX_TRY(
        conn.prepare("SELECT COUNT(*) FROM (SELECT collection_id FROM collection_type_counts WHERE asset_type IN (" +
                     marks(types_alone.size(), ", ") + ") GROUP BY collection_id HAVING SUM(assets - trashed) > 0)"));
    for (std::size_t i = 0; i < types_alone.size(); ++i) st.bind(static_cast<int>(i + 1), types_alone[i]);
    return st;
  }
};

// Where no walk applies (an empty selection, or a walk that gave up): the scope's statements,
// each over its distinct assets.
struct ScopedPlan {
  ScopeSql sql;
  bool names_shared = false;  // as the walk's

  std::expected<void, std::string> read(db::Connection& conn, CollectionStats& stats) const {
    read_count(sql.over_ids(conn, "SELECT COUNT(*), COALESCE(SUM(poly_count), 0) FROM assets WHERE id IN"), stats);
    stats.total_size = figure("totalSize",
                              unique_size(conn,
                                          "SELECT source_rel_path, size_bytes, dependency_sizes_json FROM assets WHERE "
                                          "id IN (SELECT a.id " +
                                              sql.from + ")",
                                          sql.values));
    // The statement reads the types through their index, so in their order.
    if (auto types = read_types(sql.select(conn, "DISTINCT a.asset_type", " LIMIT 10"), stats); !types) return types;
    if (names_shared && stats.asset_count >= 1) {
      // The count is written into the statement as a number of our own, never outside text.
      db::Statement tags = ORLIX_TRY(
          sql.over_ids(conn, "SELECT t.name FROM tags t JOIN asset_tags at ON at.tag_id = t.id WHERE at.asset_id IN",
                       fmt::format(" GROUP BY t.name HAVING COUNT(DISTINCT at.asset_id) = {}", stats.asset_count)));
      for (const db::Statement& row : db::sql::Rows(tags))
        if (row.column_type(0) == db::ColumnType::Text)
          stats.common_tags.push_back(TagCount{row.column_text(0), stats.asset_count, 0});
      db::Statement collections = ORLIX_TRY(sql.over_ids(
          conn,
          "SELECT c.name FROM collections c JOIN asset_collections ac_other ON ac_other.collection_id = c.id "
          "WHERE ac_other.asset_id IN",
          fmt::format(" GROUP BY c.name HAVING COUNT(DISTINCT ac_other.asset_id) = {}", stats.asset_count)));
      for (const db::Statement& row : db::sql::Rows(collections))
        if (row.column_type(0) == db::ColumnType::Text)
          stats.common_collections.push_back(CollectionCount{row.column_text(0), stats.asset_count});
    }
    if (stats.asset_count >= 1)
      stats.related_collections_count = figure(
          "relatedCollectionsCount",
          single_int(sql.over_ids(conn, "SELECT COUNT(DISTINCT ac_other.collection_id) FROM asset_collections "
                                        "ac_other WHERE ac_other.asset_id IN")));
    stats.tags_count = figure(
        "tagsCount",
        single_int(sql.over_ids(conn, "SELECT COUNT(DISTINCT at.tag_id) FROM asset_tags at WHERE at.asset_id IN")));
    return {};
  }
};

using StatsPlan = std::variant<WholeLibraryPlan, WalkPlan, ScopedPlan>;

// The plan for a scope narrowed by a filter. Any scope but the whole library narrowed by nothing
// is walked here, once; should the walk not apply, the scope's statements answer.
StatsPlan plan_stats(db::Connection& conn, const StatsScope& scope, const std::vector<std::string>& collection_ids,
                     const std::optional<FilterDSL>& filter) {
  const bool is_view = scope.view != StatsView::None && scope.view != StatsView::Collections;
  const bool whole_view = scope.view == StatsView::All || scope.view == StatsView::Repository;
  QueryBuilder narrowing;
  if (filter) add_filter_conditions(narrowing, *filter);
  const bool narrowed = !narrowing.joins.empty() || !narrowing.conditions().empty();
  if (whole_view && !narrowed) return WholeLibraryPlan{};

  ScopeSql sql;
  sql.from = "FROM assets a";
  if (!is_view) sql.from += " JOIN asset_collections ac ON a.id = ac.asset_id";
  for (const auto& j : narrowing.joins) sql.from += " " + j;
  sql.from += " " + scope.condition;
  for (const auto& c : narrowing.conditions()) sql.from += " AND " + c;
  for (const auto& p : scope.params) sql.values.emplace_back(p);
  for (const auto& v : narrowing.values()) sql.values.push_back(v);
  if (scope.view == StatsView::None) return ScopedPlan{std::move(sql), !whole_view};

  // The walk finds the scope's rows as the listing does. The whole library narrowed by types
  // (and no search) is read from the index of type and poly count, which holds every column the
  // walk reads.
  const bool by_type = whole_view && filter && filter->types && !filter->types->empty() && narrowing.joins.empty();
  ScopeSql fast;
  fast.from = by_type ? "FROM assets a INDEXED BY idx_assets_type_by_poly_count" : "FROM assets a";
  if (!is_view) fast.from += " JOIN asset_collections ac ON a.id = ac.asset_id";
  for (const auto& j : narrowing.joins) fast.from += " " + j;
  fast.from += " " + fast_condition(scope);
  if (whole_view) fast.trash_flag = "0";
  for (const auto& c : narrowing.conditions()) fast.from += " AND " + c;
  fast.values = sql.values;
  // A selection of collections narrowed by nothing is the links of those collections.
  std::optional<ScopeSql> links;
  if (scope.view == StatsView::Collections && !narrowed)
    links = ScopeSql{"SELECT asset_id FROM asset_collections WHERE collection_id IN (" +
                         marks(collection_ids.size(), ",") + ")",
                     sql.values};
  // Unsorted narrowed by nothing is every asset but those of the user collections' links.
  const bool unsorted = scope.view == StatsView::Unsorted && !narrowed;
  if (unsorted)
    // Read in the order the links are stored: by the collections' index, each link's row would
    // be looked up apart.
    links = ScopeSql{"SELECT ac.asset_id FROM asset_collections ac NOT INDEXED WHERE ac.collection_id IN (SELECT "
                     "c.id FROM collections c WHERE " ORLIX_USER_COLLECTION("c") ")",
                     {}};
  std::optional<ScopeWalk> walk = walk_scope(conn, fast, links ? &*links : nullptr, unsorted);
  if (!walk) return ScopedPlan{std::move(sql), !whole_view};
  const bool types_alone = by_type && narrowing.conditions().size() == 1;
  return WalkPlan{std::move(*walk), !whole_view,
                  types_alone ? std::span<const std::string>(*filter->types) : std::span<const std::string>()};
}

}  // namespace

StatsScope build_stats_scope(const std::vector<std::string>& ids) {
  if (ids.empty()) return StatsScope{StatsView::None, "WHERE 0=1", {}, "None"};
  for (const auto& id : ids)
    for (const auto& v : kViews)
      if (id == v.ids[0] || id == v.ids[1]) return StatsScope{v.view, "WHERE " + std::string(v.condition), {}, v.name};
  return StatsScope{StatsView::Collections, "WHERE ac.collection_id IN (" + marks(ids.size(), ",") + ")", ids,
                    std::nullopt};
}

std::expected<CollectionStats, std::string> compute_collection_stats(db::Connection& conn,
                                                                     const std::vector<std::string>& collection_ids,
                                                                     const std::optional<FilterDSL>& filter) {
  const StatsScope scope = build_stats_scope(collection_ids);
  const StatsPlan plan = plan_stats(conn, scope, collection_ids, filter);
  CollectionStats stats;
  if (auto read = std::visit([&](const auto& p) { return p.read(conn, stats); }, plan); !read)
    return std::unexpected(std::move(read).error());

  if (scope.name) {
    stats.name = *scope.name;
  } else if (collection_ids.size() == 1) {
    auto st = db::sql::first_row(conn, "SELECT name FROM collections WHERE id = ?", collection_ids[0]);
    auto text = st ? db::sql::text_column(*st, 0)
                   : std::expected<std::string, std::string>(std::unexpected(st.error()));
    stats.name = text ? *text : "Unknown Collection";
  } else {
    stats.name = fmt::format("{} Collections", collection_ids.size());
  }

  if (scope.view == StatsView::Repository) {
    stats.nested_collections_count = figure("nestedCollectionsCount",
                                            conn.query_int64("SELECT COUNT(*) FROM collections WHERE is_system = 0"));
  } else if (scope.view == StatsView::Collections) {
    auto children = conn.prepare("SELECT COUNT(*) FROM collections WHERE parent_id IN (" +
                                 marks(collection_ids.size(), ", ") + ")");
    if (children)
      for (std::size_t i = 0; i < collection_ids.size(); ++i)
        children->bind(static_cast<int>(i + 1), collection_ids[i]);
    stats.nested_collections_count = figure("nestedCollectionsCount", single_int(std::move(children)));

    // Descendants at any depth; UNION keeps a loop in the parent chains from recurring forever.
    const std::string descendants =
        "WITH RECURSIVE descendants(id) AS (SELECT id FROM collections WHERE parent_id IN (" +
        marks(collection_ids.size(), ", ") +
        ") UNION SELECT c.id FROM collections c JOIN descendants d ON c.parent_id = d.id) ";
    std::vector<SqlValue> ids(collection_ids.begin(), collection_ids.end());
    auto nested = conn.prepare(descendants +
                               "SELECT COUNT(DISTINCT ac.asset_id) FROM asset_collections ac WHERE ac.collection_id "
                               "IN (SELECT id FROM descendants)");
    if (nested) bind_values(*nested, ids);
    stats.nested_assets_count = figure("nestedAssetsCount", single_int(std::move(nested)));
    stats.nested_size = figure(
        "nestedSize",
        unique_size(conn,
                    descendants +
                        "SELECT source_rel_path, size_bytes, dependency_sizes_json FROM assets WHERE id IN (SELECT "
                        "ac.asset_id FROM asset_collections ac WHERE ac.collection_id IN (SELECT id FROM descendants))",
                    ids));
  }
  return stats;
}

}  // namespace orlix::library
