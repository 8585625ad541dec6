#pragma once
// The older forms of the search index `assets_fts`, before the stored-content form of
// db/fts.hpp: the contentless forms that migration steps 5 to 13 build, the stored-content
// form as step 14 first builds it, and the contentless form an earlier recovery left behind.
// The migrations build them, and so do the tests that make libraries of older versions.
// Libraries store these texts in their schema; they stay exactly as written here.
#include <array>
#include <string>
#include <string_view>

namespace orlix::db::fts::legacy {

// One change of the index by a migration step: a batch, then the batch of the tag-deletion
// trigger, which runs only where `tags` has its `deleted` column.
struct FormChange {
  std::string batch;
  std::string tags_trigger;
};

// Step 5: the first contentless index (name, tags), filled, with its triggers; every object
// only when missing.
FormChange first_form();
// Step 6: rebuilt contentless with a collections column, eight unguarded triggers.
FormChange with_collections();
// Step 10: rebuilt contentless with a description column too.
FormChange with_description();
// Step 13: the two link-delete triggers guarded by the batch-delete flag; the tag-deletion
// trigger refreshes only assets that still exist.
FormChange guarded_link_deletes();
// Step 14: the stored-content form, filled, with its delete trigger still unguarded.
FormChange first_stored_form();

// "DROP TRIGGER IF EXISTS <name>; <create>": a trigger replaced in one batch.
std::string replacing_trigger(std::string_view name, std::string_view create);

// The delete trigger as the switch to the stored-content form first creates it, before the
// batch-delete guard was added.
inline constexpr std::string_view kStoredAssetsAdUnguarded =
    "CREATE TRIGGER assets_ad AFTER DELETE ON assets BEGIN DELETE FROM assets_fts WHERE rowid = old.id; "
    "END;";

// ---- The contentless form an earlier recovery left behind (`fts_is_contentless` tells it):
// FTS5 keeps only the index; a row is taken out with the delete command.

inline constexpr std::string_view kContentlessTable =
    "CREATE VIRTUAL TABLE assets_fts USING fts5(name, tags, collections, description, content='', "
    "content_rowid='id')";
inline constexpr std::string_view kContentlessAssetsAd =
    "CREATE TRIGGER assets_ad AFTER DELETE ON assets WHEN NOT EXISTS(SELECT 1 FROM system_flags WHERE "
    "name = 'batch_delete_active') BEGIN INSERT INTO assets_fts(assets_fts, rowid) VALUES('delete', "
    "old.id); END;";
inline constexpr std::string_view kContentlessAssetsAu =
    "CREATE TRIGGER assets_au AFTER UPDATE OF name, description ON assets BEGIN INSERT INTO "
    "assets_fts(assets_fts, rowid) VALUES('delete', old.id); INSERT INTO assets_fts(rowid, name, tags, "
    "collections, description) VALUES (new.id, new.name, COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM "
    "(SELECT DISTINCT t.name FROM tags t JOIN asset_tags at ON t.id = at.tag_id WHERE at.asset_id = "
    "new.id AND (t.deleted = 0 OR t.deleted IS NULL))), ''), COALESCE((SELECT GROUP_CONCAT(name, ' ') "
    "FROM (SELECT DISTINCT c.name FROM collections c JOIN asset_collections ac ON c.id = "
    "ac.collection_id WHERE ac.asset_id = new.id)), ''), COALESCE(new.description, '')); END;";
inline constexpr std::string_view kContentlessCollectionsAuName =
    "CREATE TRIGGER collections_au_name AFTER UPDATE OF name ON collections BEGIN INSERT INTO "
    "assets_fts(assets_fts, rowid) SELECT 'delete', asset_id FROM asset_collections WHERE collection_id "
    "= NEW.id; INSERT INTO assets_fts(rowid, name, tags, collections, description) SELECT a.id, a.name, "
    "COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT t.name FROM tags t JOIN asset_tags "
    "at ON t.id = at.tag_id WHERE at.asset_id = a.id AND (t.deleted = 0 OR t.deleted IS NULL))), ''), "
    "COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT c.name FROM collections c JOIN "
    "asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = a.id)), ''), "
    "COALESCE(a.description, '') FROM assets a JOIN asset_collections ac ON a.id = ac.asset_id WHERE "
    "ac.collection_id = NEW.id; END;";
inline constexpr std::string_view kContentlessTagsAuAfterDeletedChange =
    "CREATE TRIGGER tags_au_after_deleted_change AFTER UPDATE OF deleted ON tags WHEN NEW.deleted != "
    "OLD.deleted BEGIN INSERT INTO assets_fts(assets_fts, rowid) SELECT 'delete', asset_id FROM "
    "asset_tags WHERE tag_id = NEW.id; INSERT INTO assets_fts(rowid, name, tags, collections, "
    "description) SELECT a.id, a.name, COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT "
    "t.name FROM tags t JOIN asset_tags at ON t.id = at.tag_id WHERE at.asset_id = a.id AND (t.deleted = "
    "0 OR t.deleted IS NULL))), ''), COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT "
    "c.name FROM collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = "
    "a.id)), ''), COALESCE(a.description, '') FROM assets a JOIN asset_tags at ON a.id = at.asset_id "
    "WHERE at.tag_id = NEW.id; END;";

// The four link triggers of the contentless form share one body: take the asset's row out,
// then insert it anew from the tables. `event` is e.g. "AFTER INSERT ON asset_tags" and
// `asset_id` the trigger's "new.asset_id" or "old.asset_id".
std::string contentless_link_trigger(std::string_view name, std::string_view event, std::string_view asset_id);

// The nine triggers of the contentless form, in the order of `kTriggerNames`.
std::array<std::string, 9> contentless_triggers();

}  // namespace orlix::db::fts::legacy
