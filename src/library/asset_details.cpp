// The details of assets: the complete record with live tag names and the names of every
// collection but the built-in favourites and trash.
#include "library/asset_details.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unordered_map>

#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::library {

namespace {

// The inner join drops an asset whose project row is gone: it has no detail row here, although a
// listing page still shows it.
constexpr std::string_view kFromOne = " FROM assets a JOIN projects p ON a.project_id = p.id WHERE a.id = ?";
// The ids travel as one JSON array in a single parameter, so the statement's text is the same for
// one id or thousands.
constexpr std::string_view kFromList =
    " FROM assets a JOIN projects p ON a.project_id = p.id WHERE a.id IN (SELECT value FROM json_each(?))";
// Deleting a tag only sets its flag and may leave its links behind, so `deleted = 0` is what keeps
// such a tag out of the record.
constexpr std::string_view kTagsOne =
    "SELECT t.name FROM tags t JOIN asset_tags at ON t.id = at.tag_id WHERE at.asset_id = ? AND t.deleted = 0";
constexpr std::string_view kTagsList =
    "SELECT at.asset_id, t.name FROM tags t JOIN asset_tags at ON t.id = at.tag_id WHERE at.asset_id IN (SELECT "
    "value FROM json_each(?)) AND t.deleted = 0";
constexpr std::string_view kCollectionsOne =
    "SELECT c.name FROM collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = ? AND "
    "c.id NOT LIKE " ORLIX_SYSTEM_IDS_LIKE_SQL;
constexpr std::string_view kCollectionsList =
    "SELECT ac.asset_id, c.name FROM collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE "
    "ac.asset_id IN (SELECT value FROM json_each(?)) AND c.id NOT LIKE " ORLIX_SYSTEM_IDS_LIKE_SQL;

// The column list and the FROM part are joined here, and map_detail_row reads by position, so both
// detail loads must select the same kDetailColumns.
std::expected<AssetRecord, std::string> details_row(db::Connection& conn, std::int64_t id) {
  auto st = ORLIX_TRY(db::sql::first_row(conn, std::string(kDetailColumns) + std::string(kFromOne), id));
  return map_detail_row(st);
}

// Appends column 1 of each row to the record of the asset in column 0; a row that does not read
// is printed and passed over.
void attach_names(db::Statement& st, std::unordered_map<std::int64_t, AssetRecord>& records,
                  std::vector<std::string> AssetRecord::*member, std::string_view what) {
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows) {
    // The type is checked before the value is read, because SQLite would turn a text or null id
    // into a number, often 0, instead of failing.
    if (row.column_type(0) != db::ColumnType::Integer) {
      log::out("[Batch] Error reading {}: Invalid column type {} at index: 0, name: {}", what,
               db::column_type_name(row.column_type(0)), row.column_name(0));
      continue;
    }
    auto name = db::sql::text_column(row, 1);
    if (!name) {
      log::out("[Batch] Error reading {}: {}", what, name.error());
      continue;
    }
    // A linked asset may have no record, as when its project row is gone and the join dropped it;
    // its names are then ignored.
    if (auto it = records.find(row.column_int64(0)); it != records.end())
      (it->second.*member).push_back(std::move(*name));
  }
  // A failed step is only printed: the records keep the names attached so far and the batch still
  // succeeds, whereas load_asset_details fails as a whole.
  if (rows.error()) log::out("[Batch] Error reading {}: {}", what, *rows.error());
}

}  // namespace

std::expected<std::vector<std::string>, std::string> text_column_values(db::Statement& st) {
  std::vector<std::string> names;
  db::sql::Rows rows(st);
  for (const db::Statement& row : rows)
    if (auto name = db::sql::text_column(row, 0)) names.push_back(std::move(*name));
  // The names read before the failure are dropped, so a caller gets the full list or an error, not
  // a silently shortened list.
  if (rows.error()) return std::unexpected(*rows.error());
  return names;
}

std::expected<AssetRecord, std::string> load_asset_details(db::Connection& conn, std::int64_t asset_id) {
  AssetRecord record = ORLIX_TRY_WITH(details_row(conn, asset_id), "Failed to query asset details: {}");

  {
    auto st = ORLIX_TRY_WITH(conn.prepare(kTagsOne), "Failed to prepare tags query: {}");
    st.bind(1, asset_id);
    record.tags = ORLIX_TRY_WITH(text_column_values(st), "Failed to query tags: {}");
  }

  log::out("[Asset Loader] 🔍 Завантаження колекцій для асета ID: {}", asset_id);
  // Prepared without the macro because a failure here is printed as well as returned.
  auto st = conn.prepare(kCollectionsOne);
  if (!st) {
    log::out("[Asset Loader] ❌ Помилка підготовки запиту колекцій: {}", st.error());
    return std::unexpected(fmt::format("Failed to prepare collections query: {}", st.error()));
  }
  st->bind(1, asset_id);
  auto collections = text_column_values(*st);
  if (!collections) {
    log::out("[Asset Loader] ❌ Помилка запиту колекцій: {}", collections.error());
    return std::unexpected(fmt::format("Failed to query collections: {}", collections.error()));
  }
  record.collections = std::move(*collections);
  log::out("[Asset Loader] ✅ Знайдено колекцій для асета {}: {}", asset_id, record.collections);
  return record;
}

// Works in three passes: the records go into a map by id, tags and then collections are attached
// to them there, and the list's order is restored at the end.
std::expected<std::vector<AssetRecord>, std::string> load_assets_details(db::Connection& conn,
                                                                         const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return std::vector<AssetRecord>{};
  const std::string ids_json = Json(ids).dump();

  std::unordered_map<std::int64_t, AssetRecord> records;
  {
    auto st = ORLIX_TRY_WITH(conn.prepare(std::string(kDetailColumns) + std::string(kFromList)),
                             "Failed to prepare batch assets query: {}");
    st.bind(1, std::string_view(ids_json));
    db::sql::Rows rows(st);
    for (const db::Statement& row : rows) {
      // Unlike a bad name row, a record that cannot be mapped fails the whole batch.
      AssetRecord r = ORLIX_TRY_WITH(map_detail_row(row), "Failed to map asset row: {}");
      const std::int64_t id = r.id;
      records.insert_or_assign(id, std::move(r));
    }
    if (rows.error()) {
      // No row counted means that the statement failed to run; a later failure is reported as a
      // row that could not be read.
      if (rows.count() == 0)
        return std::unexpected(fmt::format("Failed to execute batch assets query: {}", *rows.error()));
      return std::unexpected(fmt::format("Failed to map asset row: {}", *rows.error()));
    }
  }
  {
    auto st = ORLIX_TRY_WITH(conn.prepare(kTagsList), "Failed to prepare batch tags query: {}");
    st.bind(1, std::string_view(ids_json));
    attach_names(st, records, &AssetRecord::tags, "tag");
  }
  {
    auto st = ORLIX_TRY_WITH(conn.prepare(kCollectionsList), "Failed to prepare batch collections query: {}");
    st.bind(1, std::string_view(ids_json));
    attach_names(st, records, &AssetRecord::collections, "collection");
  }

  std::vector<AssetRecord> out;
  out.reserve(ids.size());
  for (std::int64_t id : ids) {
    // Taking the record out of the map drops duplicates: for the ids 5, 9, 5 with no asset 9, the
    // first 5 yields its record, while 9 and the second 5 find nothing.
    auto node = records.extract(id);
    if (!node.empty()) out.push_back(std::move(node.mapped()));
  }
  return out;
}

}  // namespace orlix::library
