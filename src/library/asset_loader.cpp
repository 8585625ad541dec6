#include "library/asset_loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include <sys/stat.h>

#include "db/connection_setup.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "db/trash_set.hpp"
#include "library/listing_limits.hpp"
#include "library/page_cursor.hpp"
#include "library/row_columns.hpp"
#include "paths/path_utils.hpp"
#include "util/ascii.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::library {

namespace {

constexpr std::uint32_t kDefaultPageSize = kDefaultPageLimit;
constexpr std::uint32_t kMaxPageSize = kMaxPageLimit;
const std::string kIdListingLimit = std::to_string(kMaxListedIds);
constexpr std::string_view kTrash = db::kTrashCollectionId;
constexpr std::string_view kFavourites = db::kFavoritesCollectionId;
constexpr std::string_view kOffsetWithCursor = "A page request takes an offset or a cursor, not both";

constexpr std::string_view kPageColumns =
    "a.id, a.name, a.path, a.asset_type, a.asset_class, a.top_level_folder, a.file_size_kb, "
    "a.preview_path, a.preview_count, a.project_id, p.name as project_name, a.size_bytes, a.total_size_bytes, "
    "a.poly_count, a.mtime, a.rating, a.created_at, (EXISTS (SELECT 1 FROM asset_collections ac_fav WHERE "
    "ac_fav.asset_id = a.id AND ac_fav.collection_id = " ORLIX_FAVORITES_ID_SQL
    ")) as is_favorite, a.folder_structure, "
    "a.uses_plugin_content, a.description, p.engine_version as project_engine_version, p.path as project_path";

// The search's join and condition, bound to its full-text match.
constexpr std::string_view kSearchJoin = "INNER JOIN assets_fts fts ON a.id = fts.rowid";
constexpr std::string_view kSearchCondition = "assets_fts MATCH ?";

constexpr std::string_view kFavouritesCondition =
    "EXISTS (SELECT 1 FROM asset_collections ac_fav WHERE ac_fav.asset_id = a.id AND ac_fav.collection_id = " ORLIX_FAVORITES_ID_SQL
    ")";

constexpr std::string_view kUnsortedCondition =
    "NOT EXISTS (SELECT 1 FROM asset_collections ac_u JOIN collections c_u ON c_u.id = ac_u.collection_id WHERE "
    "ac_u.asset_id = a.id AND " ORLIX_FILED("c_u") ")";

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

std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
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

bool is_text_key(SortKey key) { return key == SortKey::Name || key == SortKey::ProjectName; }

std::expected<db::Statement, std::string> prepare_with(db::Connection& conn, const std::string& sql,
                                                       const std::vector<SqlValue>& values) {
  db::Statement st = ORLIX_TRY(conn.prepare(sql));
  bind_values(st, values);
  return st;
}

// A decimal integer as the cursor writes it: an optional sign, then ASCII digits only.
std::expected<std::int64_t, std::string> parse_decimal(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  bool negative = false;
  std::size_t pos = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    pos = 1;
    if (text.size() == 1) return std::unexpected(std::string("invalid digit found in string"));
  }
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (; pos < text.size(); ++pos) {
    if (!ascii::is_digit(text[pos])) return std::unexpected(std::string("invalid digit found in string"));
    const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
    if (magnitude > (limit - digit) / 10)
      return std::unexpected(
          std::string(negative ? "number too small to fit in target type" : "number too large to fit in target type"));
    magnitude = magnitude * 10 + digit;
  }
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// The bound sort value of a cursor under the effective key.
std::expected<SqlValue, std::string> cursor_sort_value(const Json& last_key, SortKey key) {
  if (is_text_key(key)) {
    if (!last_key.is_string())
      return std::unexpected(fmt::format("Expected string cursor value, got {}", last_key.dump()));
    return SqlValue(last_key.get<std::string>());
  }
  if (last_key.is_number_integer() && !last_key.is_number_unsigned()) return SqlValue(last_key.get<std::int64_t>());
  if (last_key.is_number_unsigned()) {
    const auto u = last_key.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(std::string("Cursor numeric value is out of range"));
    return SqlValue(static_cast<std::int64_t>(u));
  }
  if (last_key.is_number()) return std::unexpected(std::string("Cursor numeric value is out of range"));
  if (last_key.is_string()) {
    auto n = parse_decimal(last_key.get_ref<const std::string&>());
    if (!n) return std::unexpected(fmt::format("Failed to parse numeric cursor value: {}", n.error()));
    return SqlValue(*n);
  }
  return std::unexpected(fmt::format("Expected number cursor value, got {}", last_key.dump()));
}

// Whether a file-system entry is at the path (any failure counts as none).
bool entry_exists(const std::string& path) {
  // A NUL would end the name early and ask about another entry.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool starts_with_drive_letter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// The preview path a listing row answers: normalised, and in its network form when only that
// form can be reached.
std::string listing_preview_path(const std::string& stored) {
  std::string normalized = normalized_preview_path(stored);
  if (entry_exists(normalized)) return normalized;
  log::out("[AssetLoader] ⚠️ Preview path не існує: {}", normalized);
  // Only a drive-letter path can have a network form.
  if (starts_with_drive_letter(normalized))
    if (auto unc = paths::convert_mapped_drive_to_unc(normalized); unc && entry_exists(*unc)) {
      log::out("[AssetLoader] ✅ UNC fallback знайдено: {}", *unc);
      return *unc;
    }
  return normalized;
}

std::expected<AssetRecord, std::string> map_page_row(const db::Statement& row) {
  RowColumns c(row);
  AssetRecord r;
  read_leading_columns(c, r);
  const std::optional<std::string> stored_preview = c.opt_text(7);
  r.preview_count = c.count32(8);
  r.project_id = c.int64(9);
  // An asset whose project row is gone is still listed (the id listing lists it too).
  r.project_name = c.text_or_empty(10);
  r.size_bytes = c.int64_or_zero(11);
  r.total_size_bytes = c.int64_or_zero(12);
  r.poly_count = c.int64_or_zero(13);
  r.mtime = c.int64_or_zero(14);
  r.rating = c.int64_or_zero(15);
  r.created_at = c.int64_or_zero(16);
  r.is_favorite = c.flag(17);
  r.folder_structure = c.opt_text(18);
  r.uses_plugin_content = c.flag(19);
  r.description = c.opt_text(20);
  r.project_engine_version = c.opt_text(21);
  r.project_path = c.text_or_empty(22);
  if (c.error()) return std::unexpected(*c.error());
  if (stored_preview) r.preview_path = listing_preview_path(*stored_preview);
  return r;
}

}  // namespace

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

namespace {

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

}  // namespace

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
    q.add_condition(std::string(kSearchCondition));
    q.add_value(*search_match);
  }
  if (f.types && !f.types->empty()) {
    const bool barred = merges_types(types, *f.types);
    q.add_condition(fmt::format("{}a.asset_type IN ({})", barred ? "+" : "", placeholders(f.types->size())));
    for (const auto& t : *f.types) q.add_value(t);
  }
  if (f.favorites.value_or(false)) q.add_condition(std::string(kFavouritesCondition));
  if (f.unsorted.value_or(false)) q.add_condition(std::string(kUnsortedCondition));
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
  const bool poly_range = f.poly_count_range && (f.poly_count_range->min || f.poly_count_range->max);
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

void bind_values(db::Statement& st, const std::vector<SqlValue>& values) {
  int index = 0;
  for (const auto& v : values) std::visit([&](const auto& x) { st.bind(++index, x); }, v);
}

namespace {

// The ids of a page in random order: every id of the view read once, each one's place computed
// here from the id alone (a call into the program per row would cost more than the read), the
// first ones past the cursor kept, or those from 0-based place `skip` on. The cursor's place is
// a number; anything else is compared by the statement (nothing answered).
std::expected<std::optional<std::vector<std::int64_t>>, std::string> random_order_ids(
    db::Connection& conn, const std::string& ids_sql, const std::vector<SqlValue>& values, std::int64_t seed,
    const std::optional<std::pair<SqlValue, std::int64_t>>& after, std::size_t limit, std::uint64_t skip = 0) {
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

// Whether the listing is one collection of the library view, with no other filter, small
// enough that reading its links and sorting them costs less than walking the view in order: the
// walk probes the links of about view / collection assets for each row of the page (all of the
// view when the collection does not fill a page), the links cost a row each, read at random
// (measured at a million assets: a probe about 0.2 us, a row about 11 us, so the links win
// below about the square root of 3.5 times the view). Both sizes are counts kept by triggers.
std::expected<bool, std::string> small_collection(db::Connection& conn, const RequestShape& l) {
  if (!l.counted_collection || *l.counted_collection == kFavourites || !l.types.empty() || l.trash_view ||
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

// The projects that hold assets, found by one seek of the project index each, with their
// places in the project-name order (equal names in one place), those before the cursor's left
// out. Every project named nothing, and every asset whose project row is gone, sorts as "".
constexpr std::string_view kProjectPlaces =
    "WITH RECURSIVE pids(x) AS (SELECT (SELECT MIN(project_id) FROM assets) UNION ALL SELECT (SELECT "
    "MIN(project_id) FROM assets WHERE project_id > x) FROM pids WHERE x IS NOT NULL) SELECT DENSE_RANK() OVER "
    "(ORDER BY COALESCE(p.name, '') COLLATE NOCASE {0}) AS place, pids.x, {1} FROM pids LEFT JOIN projects p ON p.id "
    "= pids.x WHERE pids.x IS NOT NULL{2} ORDER BY place";

// The ids of a page of the library view in project-name order, the order's ties by id: place by
// place, each place's assets read in id order from the project index, until the page is full.
// Each asset row is read only once it is on the page; sorting the view would read them all.
// Nothing when a project id is no integer (the general statement answers then).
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

// The statement of the ids of the rows at 0-based places [skip, skip + count) of the listing, or of
// its reverse order with `reverse`, and its values; fewer when the listing is shorter.
std::pair<std::string, std::vector<SqlValue>> place_select(const Listing& l, bool reverse, std::uint64_t skip,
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
                        l.descending != reverse ? "DESC" : "ASC", limit),
            std::move(values)};
  }
  // The listing's own statement, its sort index walked to the place.
  QueryBuilder q = l.query;
  if (reverse) q.reverse_order();
  return {l.key == SortKey::ProjectName ? q.render_select("a.id", limit) : q.render_assets_select("a.id", limit),
          q.values()};
}

// Which end a page at a place is read from. The rows at places [place, place + count) of a listing
// of `total` are the reverse order's [total - end, total - place), `end` the lesser of total and
// place + count: read from the start a walk passes place + count rows, from the end total - place.
struct PlaceRun {
  bool reverse = false;
  std::uint64_t skip = 0;
  std::uint64_t count = 0;
};
PlaceRun run_from_nearer_end(std::uint64_t total, std::uint64_t place, std::uint64_t count) {
  const std::uint64_t end = place + std::min(count, total - place);
  if (total - place < place + count) return {true, total - end, end - place};
  return {false, place, end - place};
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

std::expected<std::vector<std::int64_t>, std::string> read_ids(db::Connection& conn, std::string_view sql,
                                                               const std::vector<SqlValue>& values = {}) {
  db::Statement st = ORLIX_TRY(prepare_with(conn, std::string(sql), values));
  std::vector<std::int64_t> ids;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) ids.push_back(row.column_int64(0));
  if (rows.error()) return std::unexpected(*rows.error());
  if (!std::ranges::is_sorted(ids)) std::ranges::sort(ids);
  return ids;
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
  const bool poly_range = f.poly_count_range && (f.poly_count_range->min || f.poly_count_range->max);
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

std::string json_ids(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::int64_t id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "]";
}

// The walk's statement: the listing's ids in its order, which its sort index gives.
std::string walk_statement(const QueryBuilder& q) { return q.render_ids() + " ORDER BY " + q.order_by(); }

// The ids of a page by a walk: the listing's rows read in its order from its sort index, ids alone,
// those `keep` keeps (a search's matches, a view's rows) taken, the first `skip` of them passed
// over, until `limit`.
template <class Keep>
std::expected<std::vector<std::int64_t>, std::string> walk_ids(db::Connection& conn, const QueryBuilder& q,
                                                               const Keep& keep, std::uint64_t skip,
                                                               std::size_t limit) {
  std::vector<std::int64_t> ids;
  if (limit == 0) return ids;
  db::Statement st = ORLIX_TRY(prepare_with(conn, walk_statement(q), q.values()));
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    const std::int64_t id = row.column_int64(0);
    if (!keep(id)) continue;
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

// A set of asset ids that a walk tests its entries against: a bit per id up to the largest while
// that costs little beside the ids themselves, otherwise the ids (ascending), searched.
class IdSet {
 public:
  explicit IdSet(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    const std::int64_t last = ids.back();
    if (ids.front() >= 0 && last / 64 <= static_cast<std::int64_t>(ids.size()) + (1 << 16)) {
      bits_.assign(static_cast<std::size_t>(last / 64) + 1, 0);
      for (std::int64_t id : ids) bits_[static_cast<std::size_t>(id / 64)] |= std::uint64_t{1} << (id % 64);
    } else {
      sorted_ = ids;
    }
  }
  bool contains(std::int64_t id) const {
    if (bits_.empty()) return std::ranges::binary_search(sorted_, id);
    const auto word = static_cast<std::uint64_t>(id) / 64;
    return id >= 0 && word < bits_.size() && (bits_[word] >> (id % 64) & 1) != 0;
  }

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::int64_t> sorted_;
};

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

// The ids at a run of places of Favorites or Unsorted in an order an index holds, by a walk of the
// listing without the view's condition, each entry tested against the view's set, when the set
// costs less to read than the probes of the listing's own statement it spares (none otherwise).
// Either walk passes about passed x library / total entries of the index.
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
        if (run.reverse) walk.reverse_order();
        return walk_ids(
            conn, walk, [&](std::int64_t id) { return members.contains(id) == set->favourites; }, run.skip, run.count);
      }
    }
  }
  return std::nullopt;
}

// The total a count statement answers, as a page reports it.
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

}  // namespace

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
      select_by_place = place_select(l, false, place, count);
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
      if (run && run->reverse) walk.reverse_order();
      const IdSet matched(matches->ids);
      const auto among_matches = [&](std::int64_t id) { return matched.contains(id); };
      page_of_ids(ORLIX_TRY(walk_ids(conn, walk, among_matches, run ? run->skip : 0,
                                     run ? run->count : std::uint64_t{plan.page_size} + 1)));
    }
  } else {
    // A join's page at a place: by a walk of Favorites or Unsorted tested against the view's set,
    // or by the statement of the place's ids.
    if (run) {
      ids_by_place = ORLIX_TRY(set_walk_ids(conn, request, l, *plan.total, *run));
      if (!ids_by_place) select_by_place = place_select(l, run->reverse, run->skip, run->count);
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

std::expected<AssetPage, std::string> query_asset_page(db::Connection& conn, const PageRequest& request,
                                                       SearchPlan search) {
  const PagePlan plan = ORLIX_TRY(plan_asset_page(conn, request, search));
  const Listing& l = plan.listing;

  AssetPage page;
  page.total = plan.total ? *plan.total : ORLIX_TRY(run_count(conn, plan.count_sql, plan.count_values));

  auto st = ORLIX_TRY_WITH(prepare_with(conn, plan.page_sql, plan.page_values), "Failed to prepare page query: {}");
  page.items.reserve(std::min<std::size_t>(std::size_t{plan.page_size} + 1, 1024));
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    page.items.push_back(ORLIX_TRY_WITH(map_page_row(row), "Failed to map asset row: {}"));
  }
  if (rows.error()) return std::unexpected(fmt::format("Failed to map asset row: {}", *rows.error()));

  if (page.items.size() > plan.page_size) {
    page.items.resize(plan.page_size);
    if (!page.items.empty())
      page.cursor_next = ORLIX_TRY_WITH(encode_page_cursor(page.items.back(), l.key, l.descending, l.seed),
                                        "Failed to serialize cursor: {}");
  }
  return page;
}

std::expected<std::vector<std::int64_t>, std::string> query_page_ids(db::Connection& conn, const PageRequest& request,
                                                                     Places places) {
  const RequestShape shape = shape_of(request);
  // A small collection's ids come from its links, as its pages do.
  const auto from_links = small_collection(conn, shape);
  if (!from_links) return std::unexpected(fmt::format("Failed to prepare page_ids query: {}", from_links.error()));
  const Listing l = build_listing(request, shape, TypeAccess::Planner, *from_links);
  const std::uint32_t count = std::min(places.count, kMaxListedIds);
  const std::uint64_t from = std::min<std::uint64_t>(places.from, std::numeric_limits<std::int64_t>::max());
  const std::string limit = from ? fmt::format("{} OFFSET {}", count, from) : std::to_string(count);
  auto st = ORLIX_TRY_WITH(prepare_with(conn, l.query.render_select("a.id", limit), l.query.values()),
                           "Failed to prepare page_ids query: {}");
  std::vector<std::int64_t> ids;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    if (row.column_type(0) != db::ColumnType::Integer)
      return std::unexpected(std::string("Failed to get id: Invalid column type at index: 0, name: id"));
    ids.push_back(row.column_int64(0));
  }
  if (rows.error()) {
    // A failure at the first step is the statement failing to run.
    if (rows.count() == 0) return std::unexpected(fmt::format("Failed to execute page_ids query: {}", *rows.error()));
    return std::unexpected(fmt::format("Failed to get id: {}", *rows.error()));
  }
  return ids;
}

std::expected<std::vector<AiCandidate>, std::string> get_assets_for_ai(db::Connection& conn,
                                                                       const PageRequest& request) {
  Listing l = build_listing(request);
  l.query.add_condition("a.preview_path IS NOT NULL");
  auto st = ORLIX_TRY_WITH(
      prepare_with(conn,
                   l.query.render_select("a.id, a.project_id, a.preview_path, a.asset_type, COALESCE(a.poly_count, 0)",
                                         kIdListingLimit),
                   l.query.values()),
      "Failed to prepare get_assets_for_ai query: {}");
  std::vector<AiCandidate> out;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    RowColumns c(row);
    AiCandidate a;
    a.asset_id = c.int64(0);
    a.project_id = c.int64(1);
    a.preview_path = c.opt_text(2);
    a.asset_type = c.text(3);
    a.poly_count = c.int64_lenient(4);
    if (c.error()) return std::unexpected(fmt::format("Failed to collect asset for AI: {}", *c.error()));
    out.push_back(std::move(a));
  }
  if (rows.error()) {
    if (rows.count() == 0)
      return std::unexpected(fmt::format("Failed to execute get_assets_for_ai query: {}", *rows.error()));
    return std::unexpected(fmt::format("Failed to collect asset for AI: {}", *rows.error()));
  }
  return out;
}

}  // namespace orlix::library
