#include "organize/collections.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "db/transaction.hpp"
#include "util/ascii.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::organize {

namespace sql = db::sql;

namespace {
struct SystemCollection {
  const char* id;
  const char* name;
  int order_index;
  const char* color;
  const char* icon;
};
constexpr SystemCollection kSystemCollections[] = {
    {kFavoritesId, "Favorites", -100, "#eab308", "star"},
    {kTrashId, "Trash", -99, "#ef4444", "trash"},
};

// SQLite refuses statements with more variables than this (32766 since 3.32); a subtree larger
// than one statement's share is deleted in several statements of the same transaction.
constexpr std::size_t kIdsPerDelete = 32000;

std::string into_itself(const std::string& id) { return fmt::format("Cannot move collection '{}' into itself.", id); }

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii::iequals(text.substr(0, prefix.size()), prefix);
}

// The project row id that a project's root collection id "project-<id>" names as the registry
// writes it (decimal, no sign, no leading zero); none for any other text.
std::optional<std::int64_t> project_root_of(std::string_view id) {
  if (!id.starts_with(db::kProjectRootIdPrefix)) return std::nullopt;
  const std::string_view digits = id.substr(db::kProjectRootIdPrefix.size());
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// The built-ins' ids and the project roots' are the system's: a user's row under one would
// share an id the views, the clean-up and the counters read as theirs. Both prefixes are
// matched as the statements' LIKE tests match them, ignoring ASCII case. The one id of that kind
// a caller may make is the root of a project that exists, at the top level, which the page
// makes for a project that has none.
std::expected<void, std::string> check_reserved_id(db::Connection& conn, const NewCollection& request) {
  if (!request.id) return {};
  const std::string& id = *request.id;
  if (starts_with_ascii_nocase(id, db::kSystemIdPrefix)) return std::unexpected(std::string(kReservedCollectionId));
  if (!starts_with_ascii_nocase(id, db::kProjectRootIdPrefix)) return {};
  const auto project = project_root_of(id);
  if (!project || request.parent_id) return std::unexpected(std::string(kReservedCollectionId));
  auto st = ORLIX_TRY(sql::prepare_bound(conn, "SELECT 1 FROM projects WHERE id = ?", *project));
  if (!ORLIX_TRY(st.step())) return std::unexpected(std::string(kReservedCollectionId));
  return {};
}

// A position the page cannot hold (past 32 bits, a fraction, a text) is read clamped with one
// line, so that one odd row never hides the whole tree.
std::int32_t stored_position(const db::Statement& row, const std::string& id) {
  constexpr int kColumn = 3;
  if (row.column_type(kColumn) == db::ColumnType::Null) return 0;
  const double stored = row.column_type(kColumn) == db::ColumnType::Integer
                            ? static_cast<double>(row.column_int64(kColumn))
                            : row.column_double(kColumn);
  constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  const double kept = std::isnan(stored) ? 0 : std::clamp(stored, lo, hi);
  if (row.column_type(kColumn) != db::ColumnType::Integer || kept != stored)
    log::out("[Backend] ⚠️ Collection '{}' has position {} out of range; listed at {}", id,
             row.column_text(kColumn), static_cast<std::int32_t>(kept));
  return static_cast<std::int32_t>(kept);
}
}  // namespace

Json to_json(const CollectionRecord& record) { return encode(record); }

std::int64_t collection_now(const clock::WallClock& now) { return clock::millis_or_zero(now()); }

std::expected<void, std::string> ensure_system_collections(db::Connection& conn, const clock::WallClock& now_fn) {
  log::out("[Orlix DB] 🛠️ Перевірка системних колекцій...");
  const std::int64_t now = collection_now(now_fn);
  for (const auto& c : kSystemCollections) {
    auto stmt = conn.prepare(
        "INSERT INTO collections (id, name, parent_id, order_index, color, icon, type, is_system, created_at, "
        "updated_at) VALUES (?, ?, NULL, ?, ?, ?, 'system', 1, ?, ?) ON CONFLICT(id) DO NOTHING");
    if (!stmt) return std::unexpected(fmt::format("Failed to create system collection '{}': {}", c.id, stmt.error()));
    stmt->bind(1, c.id)
        .bind(2, c.name)
        .bind(3, c.order_index)
        .bind(4, c.color)
        .bind(5, c.icon)
        .bind(6, now)
        .bind(7, now);
    if (auto r = stmt->run(); !r)
      return std::unexpected(fmt::format("Failed to create system collection '{}': {}", c.id, r.error()));
  }
  log::out("[Orlix DB] ✅ Системні колекції перевірено");
  return {};
}

std::expected<std::vector<CollectionRecord>, std::string> list_all_collections(db::Connection& conn) {
  std::vector<CollectionRecord> out;
  {
    // Each collection's links are its kept counts, of every type (trashed assets among them);
    // the trash's are the kept numbers of trashed assets, each linked to it once. No link is read.
    auto st = ORLIX_TRY(conn.prepare(
        "SELECT c.id, c.name, c.parent_id, c.order_index, c.color, c.icon, c.type, c.is_system, c.created_at, "
        "c.updated_at, CASE WHEN c.id = " ORLIX_TRASH_ID_SQL " THEN (SELECT COALESCE(SUM(trashed), 0) FROM "
        "asset_type_counts) ELSE (SELECT COALESCE(SUM(assets), 0) FROM collection_type_counts k WHERE k.collection_id = "
        "c.id) END AS item_count, c.cover_path FROM collections c ORDER BY c.parent_id, c.order_index"));
    sql::Rows rows(st);
    for (const db::Statement& row : rows) {
      db::RowReader read(row);
      CollectionRecord r;
      r.id = read.text(0);
      r.name = read.text(1);
      r.parent_id = read.opt_text(2);
      r.order = stored_position(row, r.id);
      r.color = read.opt_text(4);
      r.icon = read.opt_text(5);
      r.item_count = read.int64(10);
      if (read.error()) return std::unexpected(*read.error());
      // Columns the page can do without are read leniently: an odd value never hides the tree.
      if (row.column_type(6) == db::ColumnType::Text) r.type = row.column_text(6);
      r.is_system = row.column_type(7) == db::ColumnType::Integer && row.column_int64(7) == 1;
      if (row.column_type(8) == db::ColumnType::Integer) r.created_at = row.column_int64(8);
      if (row.column_type(9) == db::ColumnType::Integer) r.updated_at = row.column_int64(9);
      if (row.column_type(11) == db::ColumnType::Text) r.cover_path = row.column_text(11);
      out.push_back(std::move(r));
    }
    if (rows.error()) return std::unexpected(*rows.error());
  }

  // The assets outside the trash less those of them that a user or project collection files.
  auto unsorted = conn.query_int64(
      "SELECT COALESCE((SELECT SUM(assets - trashed) FROM asset_type_counts), 0) - COALESCE((SELECT SUM(assets - "
      "trashed) FROM filed_type_counts), 0)");
  if (!unsorted) {
    log::out("[Backend] ⚠️ Не вдалося обчислити кількість для 'Unsorted': {}",
             unsorted.error());
    return out;
  }
  CollectionRecord u;
  u.id = kUnsortedId;
  u.name = "Unsorted";
  u.order = -90;
  u.icon = "folder-question";
  u.type = "system";
  u.is_system = true;
  u.created_at = 0;
  u.updated_at = 0;
  u.item_count = *unsorted;
  out.push_back(std::move(u));
  return out;
}

std::expected<CollectionRecord, std::string> make_collection(db::Connection& conn, const NewCollection& request,
                                                             std::int64_t now, const short_id::RandomSource& random) {
  ORLIX_TRY(check_reserved_id(conn, request));
  const std::string id = request.id ? *request.id : short_id::generate(kCollectionIdLength, random);
  if (request.parent_id == db::kTrashCollectionId) return std::unexpected(std::string(kNotUnderTheTrash));
  // The foreign key accepts a row that is its own parent; such a row would be a loop.
  if (request.parent_id && *request.parent_id == id) return std::unexpected(into_itself(id));

  // A position past the 32-bit range could never be listed again, so it counts as not found.
  std::int32_t position = 0;
  if (auto row = sql::first_row(conn,
                                "SELECT COALESCE(MAX(order_index), -1) + 1 FROM collections WHERE (parent_id IS ?1 "
                                "OR (parent_id IS NULL AND ?1 IS NULL))",
                                request.parent_id)) {
    db::RowReader read(*row);
    const std::int32_t next = read.int32(0);
    if (!read.error()) position = next;
  }

  ORLIX_TRY(sql::execute(conn,
                         "INSERT INTO collections (id, name, parent_id, order_index, color, icon, type, is_system, "
                         "created_at, updated_at) VALUES (?, ?, ?, ?, NULL, NULL, " ORLIX_USER_TYPE_SQL ", 0, ?, ?)",
                         id, request.name, request.parent_id, position, now, now));
  CollectionRecord r;
  r.id = id;
  r.name = request.name;
  r.parent_id = request.parent_id;
  r.order = position;
  r.type = "user";
  r.is_system = false;
  r.created_at = now;
  r.updated_at = now;
  return r;
}

std::expected<void, std::string> rename_collection_row(db::Connection& conn, const std::string& id,
                                                       const std::string& new_name, std::int64_t now) {
  // A collection that another window deleted is refused, never renamed into thin air.
  if (ORLIX_TRY(
          sql::execute(conn, "UPDATE collections SET name = ?, updated_at = ? WHERE id = ?", new_name, now, id)) == 0)
    return std::unexpected(std::string(kCollectionNotFound));
  return {};
}

std::expected<void, std::string> set_collection_color(db::Connection& conn, const std::string& id,
                                                      const std::optional<std::string>& color, std::int64_t now) {
  if (ORLIX_TRY(sql::execute(conn, "UPDATE collections SET color = ?, updated_at = ? WHERE id = ?", color, now, id)) ==
      0)
    return std::unexpected(std::string(kCollectionNotFound));
  return {};
}

std::expected<void, std::string> delete_collection_tree(db::Connection& conn, const std::string& id) {
  {
    auto row = ORLIX_TRY_WITH(sql::first_row(conn, "SELECT is_system FROM collections WHERE id = ?", id),
                              "Collection not found or error: {}");
    db::RowReader read(row);
    const std::int32_t flag = read.int32(0);
    if (read.error()) return std::unexpected("Collection not found or error: " + *read.error());
    if (flag != 0) return std::unexpected(std::string("Cannot delete system collections"));
  }

  // UNION, not UNION ALL: a row is visited once, so a loop in the parent links ends the walk
  // instead of running inside the transaction for ever.
  std::vector<std::string> ids;
  {
    auto st = ORLIX_TRY_WITH(conn.prepare("WITH RECURSIVE descendants AS (SELECT id FROM collections WHERE id = ?1 "
                                          "UNION SELECT c.id FROM collections c JOIN descendants d ON c.parent_id = "
                                          "d.id) SELECT id FROM descendants"),
                             "Failed to prepare descendants query: {}");
    st.bind(1, id);
    sql::Rows rows(st);
    for (const db::Statement& row : rows)
      if (row.column_type(0) == db::ColumnType::Text) ids.push_back(row.column_text(0));
    // A bind that failed shows at the first step, before any row.
    if (rows.error() && rows.count() == 0) return std::unexpected("Failed to query descendants: " + *rows.error());
  }
  if (ids.empty()) return std::unexpected(std::string(kCollectionNotFound));

  log::out("[Backend] 🗑️ Deleting collection '{}' and {} descendant collection(s)", id, ids.size() - 1);
  // The write lock is taken at the start: a transaction that began reading would fail at once,
  // without waiting, when another writer committed in between.
  auto tx = ORLIX_TRY_WITH(db::Transaction::begin(conn, db::Transaction::Kind::Immediate),
                           "Failed to start transaction: {}");
  for (std::size_t from = 0; from < ids.size(); from += kIdsPerDelete) {
    const std::size_t n = std::min(kIdsPerDelete, ids.size() - from);
    std::string text = "DELETE FROM collections WHERE id IN (";
    for (std::size_t i = 0; i < n; ++i) text += i ? ", ?" : "?";
    text += ") AND is_system = 0";
    auto st = ORLIX_TRY_WITH(conn.prepare_fresh(text), "Failed to delete collections: {}");
    for (std::size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), ids[from + i]);
    ORLIX_TRY_WITH(st.run(), "Failed to delete collections: {}");
  }
  ORLIX_TRY_WITH(tx.commit(), "Failed to commit transaction: {}");
  log::out("[Backend] ✅ Successfully deleted {} collection(s) (assets automatically moved to unsorted if not in other "
           "collections)",
           ids.size());
  return {};
}

std::expected<void, std::string> move_collection(db::Connection& conn, const std::string& id,
                                                 const std::optional<std::string>& parent_id, std::int32_t order_index,
                                                 const clock::WallClock& now) {
  auto tx = ORLIX_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  // The built-ins stay at the top, where the page draws them apart from the tree.
  {
    auto st = ORLIX_TRY(conn.prepare("SELECT COALESCE(is_system, 0) FROM collections WHERE id = ?"));
    st.bind(1, id);
    if (!ORLIX_TRY(st.step())) return std::unexpected(std::string("Collection not found"));
    if (st.column_int64(0) != 0) return std::unexpected(std::string("Cannot move system collections"));
  }
  if (parent_id) {
    std::unordered_set<std::string> visited;
    std::string current = *parent_id;
    while (true) {
      if (current == id) return std::unexpected(into_itself(id));
      // The Trash holds assets, never collections: a collection under it would be listed
      // nowhere and deleted with nothing said by the next emptying's clean-up.
      if (current == db::kTrashCollectionId) return std::unexpected(std::string(kNotUnderTheTrash));
      if (!visited.insert(current).second)
        return std::unexpected(
            fmt::format("Circular dependency detected: collection '{}' would create a cycle in the hierarchy.", id));
      auto st = ORLIX_TRY_WITH(conn.prepare("SELECT parent_id FROM collections WHERE id = ?"),
                               "Database error during cycle check: {}");
      st.bind(1, current);
      if (!ORLIX_TRY_WITH(st.step(), "Database error during cycle check: {}")) break;
      if (st.column_is_null(0)) break;
      db::RowReader read(st);
      std::string parent = read.text(0);
      if (read.error()) return std::unexpected("Database error during cycle check: " + *read.error());
      current = std::move(parent);
    }
  }
  ORLIX_TRY(sql::execute(conn, "UPDATE collections SET parent_id = ?, order_index = ?, updated_at = ? WHERE id = ?",
                         parent_id, order_index, collection_now(now), id));
  ORLIX_TRY(tx.commit());
  return {};
}

}  // namespace orlix::organize
