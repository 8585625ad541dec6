/*
 * Composes the SQL text of the older index forms from small pieces and runs none of it. An
 * FtsShape picks the optional columns, and the column list, the value list, the fill and the
 * refresh bodies take the same shape so that they agree. trigger() wraps the bodies into CREATE
 * TRIGGER statements, which the public functions join into one batch plus a separate tag-deletion
 * text. A change of spacing or wording in a helper reaches several forms at once, and with them
 * the text SQLite keeps in the schema.
 */
#include "db/fts_legacy.hpp"

#include <fmt/format.h>

#include "db/fts.hpp"

namespace orlix::db::fts::legacy {

namespace {

// The contentless forms a library passes through before it reaches the stored-content form.
// Each refresh takes the asset's row out and inserts it again from the tables.

struct FtsShape {
  bool collections;
  bool description;
};

// Correlated on the alias `a`, so it works only inside a SELECT from `assets a`. DISTINCT sits in
// an inner query because SQLite's GROUP_CONCAT takes no separator together with DISTINCT. Without
// a live tag GROUP_CONCAT gives NULL, hence the COALESCE; a NULL `deleted` counts as live.
constexpr std::string_view kTagsText =
    "COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT t.name FROM tags t JOIN asset_tags at ON t.id = "
    "at.tag_id WHERE at.asset_id = a.id AND (t.deleted = 0 OR t.deleted IS NULL))), '')";
constexpr std::string_view kCollectionsText =
    "COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT c.name FROM collections c JOIN asset_collections "
    "ac ON c.id = ac.collection_id WHERE ac.asset_id = a.id)), '')";

// Must name the columns in the order in which fts_values gives their values, since the INSERT
// pairs them by position. {true, false} gives "name, tags, collections".
std::string fts_columns(FtsShape s) {
  std::string cols = "name, tags";
  if (s.collections) cols += ", collections";
  if (s.description) cols += ", description";
  return cols;
}

std::string fts_values(FtsShape s) {
  std::string v = fmt::format("a.name, {}", kTagsText);
  if (s.collections) v += fmt::format(", {}", kCollectionsText);
  if (s.description) v += ", COALESCE(a.description, '')";
  return v;
}

// `condition` follows the alias `a` directly, so it brings its own leading space. An empty one
// takes every asset, which is how the contentless forms are filled.
std::string fts_insert_where(FtsShape s, std::string_view condition) {
  return fmt::format("INSERT INTO assets_fts(rowid, {}) SELECT a.id, {} FROM assets a{};", fts_columns(s),
                     fts_values(s), condition);
}

// The ids can differ only for an update of `assets`: the row leaves under the old id and comes
// back under the new. When no asset has `new_id`, the SELECT yields nothing and no row is
// inserted.
std::string refresh_one(FtsShape s, std::string_view old_id, std::string_view new_id) {
  return fmt::format("INSERT INTO assets_fts(assets_fts, rowid) VALUES('delete', {}); {}", old_id,
                     fts_insert_where(s, fmt::format(" WHERE a.id = {}", new_id)));
}

// Which linked assets a trigger refreshes: every link's, or only those of assets that exist.
enum class Linked { All, ExistingAssets };

// With asset_tags and tag_id, both statements share "FROM asset_tags WHERE tag_id = NEW.id". The
// first issues one delete command per link; the second selects from `assets` by IN, so an asset
// without a row there is never inserted. ExistingAssets therefore matters only to the delete half.
std::string refresh_linked(FtsShape s, std::string_view link, std::string_view key, Linked linked) {
  std::string from = fmt::format("FROM {} WHERE {} = NEW.id{}", link, key,
                                 linked == Linked::ExistingAssets ? " AND asset_id IN (SELECT id FROM assets)" : "");
  return fmt::format("INSERT INTO assets_fts(assets_fts, rowid) SELECT 'delete', asset_id {}; {}", from,
                     fts_insert_where(s, fmt::format(" WHERE a.id IN (SELECT asset_id {})", from)));
}

constexpr std::string_view kBatchGuard =
    "WHEN NOT EXISTS(SELECT 1 FROM system_flags WHERE name = 'batch_delete_active') ";

// `if_not_exists` and `guard` are either empty or end in a space, as the next word follows
// directly. `body` must close its last statement with a semicolon, because END comes after it.
std::string trigger(std::string_view if_not_exists, std::string_view name, std::string_view event,
                    std::string_view guard, const std::string& body) {
  return fmt::format("CREATE TRIGGER {}{} {} {}BEGIN {} END;", if_not_exists, name, event, guard, body);
}

std::string link_trigger(FtsShape s, std::string_view ine, std::string_view name, std::string_view event,
                         std::string_view id, std::string_view guard = "") {
  return trigger(ine, name, event, guard, refresh_one(s, id, id));
}

// AFTER UPDATE OF fires whenever a statement sets `deleted`, even to the value it had; the WHEN
// clause spares such updates the refresh of the linked assets.
std::string tags_deleted_trigger(FtsShape s, std::string_view ine, Linked linked) {
  return trigger(ine, "tags_au_after_deleted_change", "AFTER UPDATE OF deleted ON tags",
                 "WHEN NEW.deleted != OLD.deleted ", refresh_linked(s, "asset_tags", "tag_id", linked));
}

// The triggers sit on assets, tags and the other source tables, so dropping assets_fts would not
// take them along; left behind, they would write to a missing table.
std::string drop_all_fts() {
  std::string sql;
  for (auto name : kTriggerNames) sql += fmt::format("DROP TRIGGER IF EXISTS {}; ", name);
  return sql + "DROP TABLE IF EXISTS assets_fts; ";
}

// Drop and rebuild as a contentless table with the shape's columns and eight unguarded
// triggers; the tag-deletion trigger comes in a second batch.
std::string rebuild_contentless(FtsShape s) {
  std::string sql = drop_all_fts();
  sql += fmt::format("CREATE VIRTUAL TABLE assets_fts USING fts5({}, content='', content_rowid='id'); ",
                     fts_columns(s));
  sql += fts_insert_where(s, "") + " ";
  sql += link_trigger(s, "", "assets_ai", "AFTER INSERT ON assets", "new.id") + " ";
  sql += trigger("", "assets_ad", "AFTER DELETE ON assets", "",
                 "INSERT INTO assets_fts(assets_fts, rowid) VALUES('delete', old.id);") +
         " ";
  // A description edit needs a refresh only where the shape indexes it; otherwise the trigger
  // watches `name` alone.
  sql += trigger("", "assets_au",
                 s.description ? "AFTER UPDATE OF name, description ON assets" : "AFTER UPDATE OF name ON assets", "",
                 refresh_one(s, "old.id", "new.id")) +
         " ";
  sql += link_trigger(s, "", "asset_tags_ai", "AFTER INSERT ON asset_tags", "new.asset_id") + " ";
  sql += link_trigger(s, "", "asset_tags_ad", "AFTER DELETE ON asset_tags", "old.asset_id") + " ";
  sql += link_trigger(s, "", "asset_collections_ai", "AFTER INSERT ON asset_collections", "new.asset_id") + " ";
  sql += link_trigger(s, "", "asset_collections_ad", "AFTER DELETE ON asset_collections", "old.asset_id") + " ";
  sql += trigger("", "collections_au_name", "AFTER UPDATE OF name ON collections", "",
                 refresh_linked(s, "asset_collections", "collection_id", Linked::All));
  return sql;
}

constexpr FtsShape kNameTags{false, false};
constexpr FtsShape kThreeColumns{true, false};
constexpr FtsShape kFourColumns{true, true};

}  // namespace

// `name` must be the name inside `create`: otherwise the old trigger stays, and CREATE fails if
// its own name is taken.
std::string replacing_trigger(std::string_view name, std::string_view create) {
  return fmt::format("DROP TRIGGER IF EXISTS {}; {}", name, create);
}

FormChange first_form() {
  const FtsShape s = kNameTags;
  std::string sql =
      "CREATE VIRTUAL TABLE IF NOT EXISTS assets_fts USING fts5(name, tags, content='', content_rowid='id'); ";
  sql += fts_insert_where(s, "") + " ";
  sql += link_trigger(s, "IF NOT EXISTS ", "assets_ai", "AFTER INSERT ON assets", "new.id") + " ";
  sql += trigger("IF NOT EXISTS ", "assets_ad", "AFTER DELETE ON assets", "",
                 "INSERT INTO assets_fts(assets_fts, rowid) VALUES('delete', old.id);") +
         " ";
  sql += trigger("IF NOT EXISTS ", "assets_au", "AFTER UPDATE OF name ON assets", "",
                 refresh_one(s, "old.id", "new.id")) +
         " ";
  sql += link_trigger(s, "IF NOT EXISTS ", "asset_tags_ai", "AFTER INSERT ON asset_tags", "new.asset_id") + " ";
  sql += link_trigger(s, "IF NOT EXISTS ", "asset_tags_ad", "AFTER DELETE ON asset_tags", "old.asset_id");
  return {std::move(sql), tags_deleted_trigger(s, "IF NOT EXISTS ", Linked::All)};
}

FormChange with_collections() {
  return {rebuild_contentless(kThreeColumns),
          replacing_trigger("tags_au_after_deleted_change", tags_deleted_trigger(kThreeColumns, "", Linked::All))};
}

FormChange with_description() {
  return {rebuild_contentless(kFourColumns),
          replacing_trigger("tags_au_after_deleted_change", tags_deleted_trigger(kFourColumns, "", Linked::All))};
}

// Swaps triggers only; the table and its rows stay. While system_flags holds a
// 'batch_delete_active' row, removing links no longer refreshes the index link by link.
FormChange guarded_link_deletes() {
  const FtsShape s = kFourColumns;
  std::string sql = replacing_trigger("asset_tags_ad",
                                      link_trigger(s, "", "asset_tags_ad", "AFTER DELETE ON asset_tags", "old.asset_id",
                                                   kBatchGuard)) +
                    " ";
  sql += replacing_trigger(
      "asset_collections_ad",
      link_trigger(s, "", "asset_collections_ad", "AFTER DELETE ON asset_collections", "old.asset_id", kBatchGuard));
  return {std::move(sql),
          replacing_trigger("tags_au_after_deleted_change", tags_deleted_trigger(s, "", Linked::ExistingAssets))};
}

FormChange first_stored_form() {
  std::string sql = drop_all_fts();
  for (std::string_view part :
       {kStoredTable, kPopulate, kStoredAssetsAi, kStoredAssetsAdUnguarded, kStoredAssetsAu, kStoredAssetTagsAd,
        kStoredAssetTagsAi, kStoredAssetCollectionsAd, kStoredAssetCollectionsAi, kStoredCollectionsAuName}) {
    sql += std::string(part);
    // Parts may come with or without a closing semicolon: "X" and "X;" both end up as "X; ", so
    // the statements do not run together.
    sql += part.ends_with(';') ? " " : "; ";
  }
  return {std::move(sql), replacing_trigger("tags_au_after_deleted_change", kStoredTagsAuAfterDeletedChange)};
}

// `asset_id` goes in twice, for the delete command and for the insert's WHERE. The events are
// AFTER ones, so the subqueries already see the changed links.
std::string contentless_link_trigger(std::string_view name, std::string_view event, std::string_view asset_id) {
  return fmt::format(
      "CREATE TRIGGER {} {} BEGIN INSERT INTO assets_fts(assets_fts, rowid) VALUES('delete', {}); INSERT INTO assets_fts(rowid, name, tags, collections, description) SELECT a.id, a.name, COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT t.name FROM tags t JOIN asset_tags at ON t.id = at.tag_id WHERE at.asset_id = a.id AND (t.deleted = 0 OR t.deleted IS NULL))), ''), COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT c.name FROM collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = a.id)), ''), COALESCE(a.description, '') FROM assets a WHERE a.id = {}; END;",
      name, event, asset_id, asset_id);
}

// The insert trigger is taken from the stored-content form as it is, so a change of that text
// changes this set too.
std::array<std::string, 9> contentless_triggers() {
  return {{
      std::string(fts::kStoredAssetsAi),
      std::string(kContentlessAssetsAd),
      std::string(kContentlessAssetsAu),
      contentless_link_trigger("asset_tags_ad", "AFTER DELETE ON asset_tags", "old.asset_id"),
      contentless_link_trigger("asset_tags_ai", "AFTER INSERT ON asset_tags", "new.asset_id"),
      contentless_link_trigger("asset_collections_ad", "AFTER DELETE ON asset_collections", "old.asset_id"),
      contentless_link_trigger("asset_collections_ai", "AFTER INSERT ON asset_collections", "new.asset_id"),
      std::string(kContentlessCollectionsAuName),
      std::string(kContentlessTagsAuAfterDeletedChange),
  }};
}

}  // namespace orlix::db::fts::legacy
