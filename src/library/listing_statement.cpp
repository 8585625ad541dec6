#include "library/listing_statement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "db/trash_set.hpp"
#include "util/ascii.hpp"
#include "util/expected.hpp"
#include "util/utf8.hpp"

namespace orlix::library {

namespace {

constexpr std::string_view kTrash = db::kTrashCollectionId;
constexpr std::string_view kFavourites = db::kFavoritesCollectionId;

// The search's join and condition, bound to its full-text match.
constexpr std::string_view kSearchJoin = "INNER JOIN assets_fts fts ON a.id = fts.rowid";
constexpr std::string_view kSearchCondition = "assets_fts MATCH ?";

// Words are separated by white space and by control characters (U+0000 included): neither can
// be searched for, and a NUL inside a quoted phrase ends the full-text engine's string early.
bool separates_words(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || utf8::is_white_space(c); }

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [c, len] = utf8::next_code_point(text, pos);
    if (separates_words(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

// NULL in a numeric sort column reads as 0 in the record and in the cursor, so it orders and
// compares as 0 too; otherwise the keyset condition would skip NULL rows on the next page.
std::string sort_expression(SortKey key, std::int64_t seed) {
  switch (key) {
    case SortKey::Name: return "a.name COLLATE NOCASE";
    case SortKey::Mtime: return "COALESCE(a.mtime, 0)";
    case SortKey::Size: return "COALESCE(a.size_bytes, 0)";
    case SortKey::PolyCount: return "COALESCE(a.poly_count, 0)";
    case SortKey::CreatedAt: return "a.created_at";
    case SortKey::Rating: return "COALESCE(a.rating, 0)";
    case SortKey::ProjectName: return "COALESCE(p.name, '') COLLATE NOCASE";
    case SortKey::Random: return fmt::format("orx_hash({}, a.id)", seed);
  }
  return "a.name COLLATE NOCASE";
}

}  // namespace

std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

std::expected<db::Statement, std::string> prepare_with(db::Connection& conn, const std::string& sql,
                                                       const std::vector<SqlValue>& values) {
  db::Statement st = ORLIX_TRY(conn.prepare(sql));
  bind_values(st, values);
  return st;
}

std::string build_fts_match(std::string_view text) {
  std::string out;
  for (std::string_view word : split_words(text)) {
    const std::string quoted = replace_all(replace_all(std::string(word), "\"", "\"\""), "'", "''");
    if (!out.empty()) out += " AND ";
    out += '"' + quoted + "\"*";
  }
  return out;
}

std::string QueryBuilder::render_from_where(From from) const {
  std::string out(from == From::AssetsAndProjects ? kBase : kAssets);
  for (const auto& j : joins) out += " " + j;
  for (std::size_t i = 0; i < conditions_.size(); ++i) out += (i == 0 ? " WHERE " : " AND ") + conditions_[i];
  return out;
}

void QueryBuilder::reverse_order() {
  for (std::string* term : {&order_.first, &order_.second}) {
    if (term->ends_with(" ASC"))
      term->replace(term->size() - 3, 3, "DESC");
    else if (term->ends_with(" DESC"))
      term->replace(term->size() - 4, 4, "ASC");
  }
}

void QueryBuilder::put_first(std::string join, std::string condition, SqlValue value) {
  joins.insert(joins.begin(), std::move(join));
  conditions_.insert(conditions_.begin(), std::move(condition));
  values_.insert(values_.begin(), std::move(value));
}

void QueryBuilder::drop_condition(std::string_view condition) { std::erase(conditions_, condition); }

void QueryBuilder::bar_order() {
  if (!order_.first.starts_with('+')) order_.first.insert(0, 1, '+');
}

std::string QueryBuilder::render_count() const { return "SELECT COUNT(*) " + render_from_where(From::Assets); }

std::string QueryBuilder::render_ids() const { return "SELECT a.id " + render_from_where(From::Assets); }

std::string QueryBuilder::render_select(std::string_view columns, std::string_view limit) const {
  return fmt::format("SELECT {} {} ORDER BY {} LIMIT {}", columns, render_from_where(From::AssetsAndProjects),
                     order_by(), limit);
}

std::string QueryBuilder::render_assets_select(std::string_view columns, std::string_view limit) const {
  return fmt::format("SELECT {} {} ORDER BY {} LIMIT {}", columns, render_from_where(From::Assets), order_by(), limit);
}

std::string QueryBuilder::render_select_by_ids(std::string_view columns, std::string_view limit) const {
  return fmt::format("SELECT {} {} WHERE a.id IN (SELECT a.id {} ORDER BY {} LIMIT {}) ORDER BY {} LIMIT {}", columns,
                     kBase, render_from_where(From::Assets), order_by(), limit, order_by(), limit);
}

std::vector<std::string> distinct_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (std::ranges::find(out, t) == out.end()) out.push_back(t);
  return out;
}

// Several types read in type order are merged from one walk each: the outer statement reads
// the merged rows by id, so it must not seek the indexes itself.
bool merges_types(TypeAccess types, const std::vector<std::string>& asked) {
  return types == TypeAccess::TypeOrder && distinct_texts(asked).size() > 1;
}

namespace {

// The filter's conditions with the search's match already made (none: no search words), or its
// matches' ids as a JSON array.
void add_filter_conditions(QueryBuilder& q, const FilterDSL& f, const std::optional<std::string>& search_match,
                           TypeAccess types, const std::optional<std::string>& search_ids = std::nullopt) {
  if (search_ids) {
    q.add_condition("a.id IN (SELECT value FROM json_each(?))");
    q.add_value(*search_ids);
  } else if (search_match) {
    q.joins.emplace_back(kSearchJoin);
    q.add_condition(kSearchCondition);
    q.add_value(*search_match);
  }
  if (f.types && !f.types->empty()) {
    const bool barred = merges_types(types, *f.types);
    q.add_condition(fmt::format("{}a.asset_type IN ({})", barred ? "+" : "", placeholders(f.types->size())));
    for (const auto& t : *f.types) q.add_value(t);
  }
  if (f.favorites.value_or(false)) q.add_condition(kFavouritesCondition);
  if (f.unsorted.value_or(false)) q.add_condition(kUnsortedCondition);
  if (f.poly_count_range) {
    if (f.poly_count_range->min) {
      q.add_condition("a.poly_count >= ?");
      q.add_value(static_cast<std::int64_t>(*f.poly_count_range->min));
    }
    if (f.poly_count_range->max) {
      q.add_condition("a.poly_count <= ?");
      q.add_value(static_cast<std::int64_t>(*f.poly_count_range->max));
    }
  }
}

std::optional<std::string> search_match_of(const FilterDSL& f) {
  if (!f.search) return std::nullopt;
  std::string match = build_fts_match(*f.search);
  if (match.empty()) return std::nullopt;
  return match;
}

// How the page of a types-only filter reads its rows: each type from its own part of the
// view's index of type and sort key; the orders no index holds read the type index and sort.
TypeAccess page_type_access(const RequestShape& shape) {
  if (shape.count != CountSource::TypeCounts || shape.types.empty()) return TypeAccess::Planner;
  if (shape.key == SortKey::Random || shape.key == SortKey::ProjectName) return TypeAccess::TypeIndex;
  return TypeAccess::TypeOrder;
}

}  // namespace

void add_filter_conditions(QueryBuilder& q, const FilterDSL& f, TypeAccess types) {
  add_filter_conditions(q, f, search_match_of(f), types);
}

RequestShape shape_of(const PageRequest& request) {
  RequestShape shape;
  if (request.filter && request.filter->random_seed) {
    shape.key = SortKey::Random;
    shape.seed = *request.filter->random_seed;
  } else if (request.sort && !request.sort->empty()) {
    const SortSpec& first = request.sort->front();
    shape.key = parse_sort_key(first.field);
    shape.descending = ascii::iequals(first.direction, "desc");
  }
  if (!request.filter) {
    shape.count = CountSource::TypeCounts;
    return shape;
  }
  const FilterDSL& f = *request.filter;
  shape.search_match = search_match_of(f);
  if (f.types) shape.types = *f.types;
  if (f.collection_ids_any && !f.collection_ids_any->empty()) {
    // The trash view lists every trashed asset: the trash is among the collections asked.
    shape.trash_view = std::ranges::find(*f.collection_ids_any, kTrash) != f.collection_ids_any->end();
    if (!shape.trash_view) shape.collections = *f.collection_ids_any;
  }
  const bool favourites = f.favorites.value_or(false);
  const bool unsorted = f.unsorted.value_or(false);
  const bool poly_range = has_poly_range(f);
  // Beside the types and collections (favourites among them), the filter narrows by nothing.
  const bool types_and_collections = !shape.search_match && !unsorted && !poly_range;
  const auto collections = distinct_texts(shape.collections);
  if (types_and_collections && !favourites && collections.empty()) {
    shape.count = CountSource::TypeCounts;
  } else if (unsorted && !shape.trash_view && !favourites && !shape.search_match && !poly_range &&
             collections.empty()) {
    // Unsorted is the view less its filed assets.
    shape.count = CountSource::UnfiledTypeCounts;
  } else if (types_and_collections && !shape.trash_view && collections.size() == (favourites ? 0u : 1u)) {
    // One collection's total is its counts'; several may share assets, so they are counted.
    shape.count = CountSource::CollectionCounts;
    shape.counted_collection = favourites ? std::string(kFavourites) : collections.front();
  }
  shape.page_types = page_type_access(shape);
  return shape;
}

Listing build_listing(const PageRequest& request, const RequestShape& shape, TypeAccess types, bool from_links) {
  Listing l;
  static_cast<RequestShape&>(l) = shape;
  QueryBuilder& q = l.query;
  if (const auto& f = request.filter) {
    add_filter_conditions(q, *f, shape.search_match, types, shape.search_ids);
    if (!shape.collections.empty()) {
      // Only a small collection is read from its links; a large one is probed along the walk of
      // the view's sort index, which stops at the page's end.
      q.add_condition(
          fmt::format("{}a.id IN (SELECT ac.asset_id FROM asset_collections ac WHERE ac.collection_id IN ({}))",
                      from_links ? "" : "+", placeholders(shape.collections.size())));
      for (const auto& id : shape.collections) q.add_value(id);
    }
  }
  // Each view walks one sort index in order and passes over the other view's entries by their ids
  // alone, told apart by the kept set of trashed ids: no row is read for them. A search reads its matches
  // from the search index instead and sorts them: walking the sort index would ask the search
  // index about every row.
  const bool search = shape.search_match.has_value();
  // The type index is taken the same way: with the sort indexes barred, no other is left.
  const bool by_type = (types == TypeAccess::TypeIndex && !l.types.empty()) || merges_types(types, l.types);
  // An order no index holds sorts the whole view. Most of the library is the library view, read
  // fastest in the table's own order; through an index it would be read row by row at random.
  const bool whole_library = !l.trash_view && (l.key == SortKey::Random || l.key == SortKey::ProjectName);
  const bool barred = search || by_type || whole_library || from_links;
  q.add_condition(fmt::format("{} = {}", db::in_trash_sql("a.id"), l.trash_view ? 1 : 0));
  // The trash in an order no index holds is found from its links, as many as it holds; no index
  // has the trashed assets together.
  if (l.trash_view && !search && !by_type && (l.key == SortKey::Random || l.key == SortKey::ProjectName))
    q.add_condition("a.id IN (SELECT asset_id FROM asset_collections WHERE collection_id = " ORLIX_TRASH_ID_SQL ")");

  l.sort_expr = sort_expression(l.key, l.seed);
  const char* dir = l.descending ? "DESC" : "ASC";
  if (l.key == SortKey::Random) {
    // Random order is always ascending; a requested descending direction only travels in the cursor.
    q.set_order(l.sort_expr + " ASC", "a.id ASC");
  } else if (barred || l.key == SortKey::ProjectName) {
    // The unary plus keeps a sort index from giving the order's first part: its walk would read
    // the rows the view's own way finds.
    q.set_order(fmt::format("+{} {}", l.sort_expr, dir), fmt::format("a.id {}", dir));
  } else {
    q.set_order(fmt::format("{} {}", l.sort_expr, dir), fmt::format("a.id {}", dir));
  }
  // The key and the id: the whole order of a sort index, of the view or of one type.
  l.index_order = fmt::format("{0} {1}, a.id {1}", l.sort_expr, dir);
  return l;
}

Listing build_listing(const PageRequest& request) { return build_listing(request, shape_of(request)); }

// The statement of the ids of the rows at 0-based places [skip, skip + count) of the listing, or of
// its reverse order with `reverse`, and its values; fewer when the listing is shorter.
std::pair<std::string, std::vector<SqlValue>> place_select(const Listing& l, Order order, std::uint64_t skip,
                                                           std::uint64_t count) {
  skip = std::min<std::uint64_t>(skip, std::numeric_limits<std::int64_t>::max());
  const std::string limit = fmt::format("{} OFFSET {}", count, skip);
  if (merges_types(l.page_types, l.types)) {
    // Each type walks its own part of the index in order, and the walks are merged as they go.
    std::string sql;
    std::vector<SqlValue> values;
    for (const auto& type : distinct_texts(l.types)) {
      if (!sql.empty()) sql += " UNION ALL ";
      sql += fmt::format("SELECT a.id, {} FROM assets a WHERE {} = {} AND a.asset_type = ?", l.sort_expr,
                         db::in_trash_sql("a.id"), l.trash_view ? 1 : 0);
      values.emplace_back(type);
    }
    return {fmt::format("SELECT id FROM ({0} ORDER BY 2 {1}, 1 {1} LIMIT {2})", sql,
                        l.descending != (order == Order::Reversed) ? "DESC" : "ASC", limit),
            std::move(values)};
  }
  // The listing's own statement, its sort index walked to the place.
  QueryBuilder q = l.query;
  if (order == Order::Reversed) q.reverse_order();
  return {l.key == SortKey::ProjectName ? q.render_select("a.id", limit) : q.render_assets_select("a.id", limit),
          q.values()};
}

// The statement of a listing's total and its values.
std::pair<std::string, std::vector<SqlValue>> count_statement(const Listing& l) {
  std::vector<SqlValue> values;
  // Of the asked types only, `where` starting the condition.
  const auto of_types = [&](std::string_view where) {
    if (l.types.empty()) return std::string();
    for (const auto& t : l.types) values.emplace_back(t);
    return fmt::format(" {} asset_type IN ({})", where, placeholders(l.types.size()));
  };
  switch (l.count) {
    case CountSource::TypeCounts: {
      std::string sql = fmt::format("SELECT COALESCE(SUM({}), 0) FROM asset_type_counts",
                                    l.trash_view ? "trashed" : "assets - trashed");
      sql += of_types("WHERE");
      return {std::move(sql), std::move(values)};
    }
    case CountSource::UnfiledTypeCounts: {
      const std::string types = of_types("WHERE");
      of_types("WHERE");  // the second sum's values
      return {fmt::format("SELECT COALESCE((SELECT SUM(assets - trashed) FROM asset_type_counts{0}), 0) - "
                          "COALESCE((SELECT SUM(assets - trashed) FROM filed_type_counts{0}), 0)",
                          types),
              std::move(values)};
    }
    case CountSource::CollectionCounts: {
      values.emplace_back(*l.counted_collection);
      std::string sql = "SELECT COALESCE(SUM(assets - trashed), 0) FROM collection_type_counts WHERE collection_id = ?";
      sql += of_types("AND");
      return {std::move(sql), std::move(values)};
    }
    case CountSource::Rows: break;
  }
  if (l.walked_match) {
    // The walk tests the matches itself; its count reads them as a join does.
    QueryBuilder counted = l.query;
    counted.put_first(std::string(kSearchJoin), std::string(kSearchCondition), *l.walked_match);
    return {counted.render_count(), counted.values()};
  }
  return {l.query.render_count(), l.query.values()};
}

}  // namespace orlix::library
