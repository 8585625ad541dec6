#pragma once
// The full-text index `assets_fts` in its current, stored-content form: the table, the
// statement that fills it from the library, and the triggers that keep it current. The older
// forms are in db/fts_legacy.hpp. Libraries store these texts in their schema; they stay
// exactly as written here.
#include <array>
#include <string>
#include <string_view>

namespace orlix::db::fts {

// The nine trigger names of every form; whoever builds a form drops all of them first.
inline constexpr std::array<std::string_view, 9> kTriggerNames{{
    "assets_ai",
    "assets_ad",
    "assets_au",
    "asset_tags_ad",
    "asset_tags_ai",
    "asset_collections_ad",
    "asset_collections_ai",
    "collections_au_name",
    "tags_au_after_deleted_change",
}};

// Fills the index from the tables (the stored-content form and the contentless forms with four
// columns).
inline constexpr std::string_view kPopulate =
    "INSERT INTO assets_fts(rowid, name, tags, collections, description) SELECT a.id, a.name, "
    "COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT t.name FROM tags t JOIN asset_tags "
    "at ON t.id = at.tag_id WHERE at.asset_id = a.id AND (t.deleted = 0 OR t.deleted IS NULL))), '') as "
    "tags, COALESCE((SELECT GROUP_CONCAT(name, ' ') FROM (SELECT DISTINCT c.name FROM collections c JOIN "
    "asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = a.id)), '') as collections, "
    "COALESCE(a.description, '') as description FROM assets a";

// ---- FTS5 keeps a copy of the text; rows change by UPDATE and DELETE.

inline constexpr std::string_view kStoredTable =
    "CREATE VIRTUAL TABLE assets_fts USING fts5(name, tags, collections, description, content_rowid='id')";
inline constexpr std::string_view kStoredAssetsAi =
    "CREATE TRIGGER assets_ai AFTER INSERT ON assets BEGIN INSERT INTO assets_fts(rowid, name, tags, "
    "collections, description) VALUES (new.id, new.name, '', '', COALESCE(new.description, '')); END;";
inline constexpr std::string_view kStoredAssetsAd =
    "CREATE TRIGGER assets_ad AFTER DELETE ON assets WHEN NOT EXISTS(SELECT 1 FROM system_flags WHERE "
    "name = 'batch_delete_active') BEGIN DELETE FROM assets_fts WHERE rowid = old.id; END;";
inline constexpr std::string_view kStoredAssetsAu =
    "CREATE TRIGGER assets_au AFTER UPDATE OF name, description ON assets BEGIN UPDATE assets_fts SET "
    "name = new.name, description = COALESCE(new.description, ''), tags = (SELECT "
    "COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT t.name FROM tags t JOIN asset_tags at "
    "ON t.id = at.tag_id WHERE at.asset_id = new.id AND (t.deleted = 0 OR t.deleted IS NULL))), "
    "collections = (SELECT COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT c.name FROM "
    "collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = new.id)) "
    "WHERE rowid = old.id; END;";
inline constexpr std::string_view kStoredAssetTagsAd =
    "CREATE TRIGGER asset_tags_ad AFTER DELETE ON asset_tags WHEN NOT EXISTS(SELECT 1 FROM system_flags "
    "WHERE name = 'batch_delete_active') BEGIN UPDATE assets_fts SET tags = (SELECT "
    "COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT t.name FROM tags t JOIN asset_tags at "
    "ON t.id = at.tag_id WHERE at.asset_id = old.asset_id AND (t.deleted = 0 OR t.deleted IS NULL))) "
    "WHERE rowid = old.asset_id; END;";
inline constexpr std::string_view kStoredAssetTagsAi =
    "CREATE TRIGGER asset_tags_ai AFTER INSERT ON asset_tags BEGIN UPDATE assets_fts SET tags = (SELECT "
    "COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT t.name FROM tags t JOIN asset_tags at "
    "ON t.id = at.tag_id WHERE at.asset_id = new.asset_id AND (t.deleted = 0 OR t.deleted IS NULL))) "
    "WHERE rowid = new.asset_id; END;";
inline constexpr std::string_view kStoredAssetCollectionsAd =
    "CREATE TRIGGER asset_collections_ad AFTER DELETE ON asset_collections WHEN NOT EXISTS(SELECT 1 FROM "
    "system_flags WHERE name = 'batch_delete_active') BEGIN UPDATE assets_fts SET collections = (SELECT "
    "COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT c.name FROM collections c JOIN "
    "asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = old.asset_id)) WHERE rowid = "
    "old.asset_id; END;";
inline constexpr std::string_view kStoredAssetCollectionsAi =
    "CREATE TRIGGER asset_collections_ai AFTER INSERT ON asset_collections BEGIN UPDATE assets_fts SET "
    "collections = (SELECT COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT c.name FROM "
    "collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = "
    "new.asset_id)) WHERE rowid = new.asset_id; END;";
inline constexpr std::string_view kStoredCollectionsAuName =
    "CREATE TRIGGER collections_au_name AFTER UPDATE OF name ON collections BEGIN UPDATE assets_fts SET "
    "collections = (SELECT COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT c.name FROM "
    "collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = "
    "assets_fts.rowid)) WHERE rowid IN (SELECT asset_id FROM asset_collections WHERE collection_id = "
    "NEW.id); END;";
inline constexpr std::string_view kStoredTagsAuAfterDeletedChange =
    "CREATE TRIGGER tags_au_after_deleted_change AFTER UPDATE OF deleted ON tags WHEN NEW.deleted != "
    "OLD.deleted BEGIN UPDATE assets_fts SET tags = (SELECT COALESCE(GROUP_CONCAT(name, ' '), '') FROM "
    "(SELECT DISTINCT t.name FROM tags t JOIN asset_tags at ON t.id = at.tag_id WHERE at.asset_id = "
    "assets_fts.rowid AND (t.deleted = 0 OR t.deleted IS NULL))) WHERE rowid IN (SELECT asset_id FROM "
    "asset_tags WHERE tag_id = NEW.id); END;";
// The nine triggers of the stored-content form, with the batch-delete guard on the three
// delete triggers, in the order a rebuild creates them.
inline constexpr std::array<std::string_view, 9> kStoredTriggers{{
    kStoredAssetsAi,
    kStoredAssetsAd,
    kStoredAssetsAu,
    kStoredAssetTagsAi,
    kStoredAssetTagsAd,
    kStoredAssetCollectionsAi,
    kStoredAssetCollectionsAd,
    kStoredCollectionsAuName,
    kStoredTagsAuAfterDeletedChange,
}};
}  // namespace orlix::db::fts
