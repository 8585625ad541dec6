#pragma once
// The library schema: table DDL, named indexes, the project-collection clean-up trigger and
// the listing's sort indexes and counters. Statements run one at a time.
#include <array>
#include <string_view>

#include "db/system_ids.hpp"

namespace orlix::db::schema {
// The statements are SQL laid out by hand around the macros they splice in, which the
// formatter would read as calls.
// clang-format off

inline constexpr std::string_view kSchemaVersion =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL, "
    "description TEXT)";
inline constexpr std::string_view kProjects =
    "CREATE TABLE IF NOT EXISTS projects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT "
    "NULL UNIQUE, uuid TEXT UNIQUE NOT NULL, engine_version TEXT, indexed_at INTEGER, asset_count INTEGER DEFAULT 0, "
    "initial_collection_created INTEGER DEFAULT 0)";
inline constexpr std::string_view kPendingUuidWrites =
    "CREATE TABLE IF NOT EXISTS pending_uuid_writes (project_id INTEGER PRIMARY KEY, uuid TEXT NOT NULL, "
    "uproject_path TEXT NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP, attempts INTEGER DEFAULT 0, last_error "
    "TEXT, FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE)";
inline constexpr std::string_view kAssets =
    "CREATE TABLE IF NOT EXISTS assets (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, name TEXT "
    "NOT NULL, path TEXT NOT NULL, asset_type TEXT NOT NULL, asset_class TEXT, top_level_folder TEXT, file_size_kb "
    "INTEGER, uses_plugin_content INTEGER DEFAULT 0, asset_group TEXT, preview_path TEXT, approx_size_x REAL, "
    "approx_size_y REAL, approx_size_z REAL, dependency_paths_json TEXT, dependency_sizes_json TEXT, "
    "plugin_dependencies_json TEXT, type_data_json TEXT, created_at INTEGER NOT NULL, size_bytes INTEGER DEFAULT 0, "
    "total_size_bytes INTEGER DEFAULT 0, poly_count INTEGER DEFAULT 0, mtime INTEGER DEFAULT 0, rating INTEGER "
    "DEFAULT 0, source_rel_path TEXT, meta_dir_rel TEXT, preview_count INTEGER DEFAULT 0, description TEXT, "
    "folder_structure TEXT, FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE, UNIQUE(project_id, "
    "path))";
inline constexpr std::string_view kTags =
    "CREATE TABLE IF NOT EXISTS tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, tag_type TEXT NOT "
    "NULL, created_at INTEGER NOT NULL, deleted INTEGER DEFAULT 0, UNIQUE(name, tag_type))";
inline constexpr std::string_view kAssetTags =
    "CREATE TABLE IF NOT EXISTS asset_tags (asset_id INTEGER NOT NULL, tag_id INTEGER NOT NULL, PRIMARY KEY "
    "(asset_id, tag_id), FOREIGN KEY (asset_id) REFERENCES assets(id) ON DELETE CASCADE, FOREIGN KEY (tag_id) "
    "REFERENCES tags(id) ON DELETE CASCADE)";
inline constexpr std::string_view kCollections =
    "CREATE TABLE IF NOT EXISTS collections (id TEXT PRIMARY KEY, name TEXT NOT NULL, parent_id TEXT, order_index "
    "INTEGER NOT NULL, color TEXT, icon TEXT, type TEXT DEFAULT " ORLIX_USER_TYPE_SQL ", is_system INTEGER DEFAULT 0, created_at "
    "INTEGER NOT NULL, updated_at INTEGER NOT NULL, cover_path TEXT, FOREIGN KEY (parent_id) REFERENCES "
    "collections(id) ON DELETE SET NULL)";
inline constexpr std::string_view kAssetCollections =
    "CREATE TABLE IF NOT EXISTS asset_collections (asset_id INTEGER NOT NULL, collection_id TEXT NOT NULL, added_at "
    "INTEGER NOT NULL, PRIMARY KEY (asset_id, collection_id), FOREIGN KEY (asset_id) REFERENCES assets(id) ON DELETE "
    "CASCADE, FOREIGN KEY (collection_id) REFERENCES collections(id) ON DELETE CASCADE)";
inline constexpr std::string_view kSystemFlags = "CREATE TABLE IF NOT EXISTS system_flags (name TEXT PRIMARY KEY)";
// The indexes of the assets' tables set aside by a first pass into an empty library, with their texts, while
// they wait to be built (db/pending_indexes.hpp); the table is there only meanwhile.
inline constexpr std::string_view kPendingIndexes =
    "CREATE TABLE IF NOT EXISTS pending_indexes (name TEXT PRIMARY KEY, sql TEXT NOT NULL)";
inline constexpr std::string_view kProjectSources =
    "CREATE TABLE project_sources (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, source_type "
    "TEXT NOT NULL, discovered_at INTEGER NOT NULL, FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE "
    "CASCADE)";
inline constexpr std::string_view kProjectLocks =
    "CREATE TABLE IF NOT EXISTS project_locks (lock_key TEXT PRIMARY KEY, locked_at INTEGER NOT NULL, locked_by TEXT, "
    "expires_at INTEGER NOT NULL)";
inline constexpr std::string_view kProjectUserCollections =
    "CREATE TABLE IF NOT EXISTS project_user_collections (id TEXT PRIMARY KEY, name TEXT NOT NULL, parent_id TEXT, "
    "order_index INTEGER NOT NULL DEFAULT 0, color TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, "
    "FOREIGN KEY (parent_id) REFERENCES project_user_collections(id) ON DELETE SET NULL)";
inline constexpr std::string_view kProjectCollectionMembers =
    "CREATE TABLE IF NOT EXISTS project_collection_members (project_id INTEGER NOT NULL, collection_id TEXT NOT NULL, "
    "added_at INTEGER NOT NULL, PRIMARY KEY (project_id, collection_id), FOREIGN KEY (project_id) REFERENCES "
    "projects(id) ON DELETE CASCADE, FOREIGN KEY (collection_id) REFERENCES project_user_collections(id) ON DELETE "
    "CASCADE)";
inline constexpr std::string_view kProjectTags =
    "CREATE TABLE IF NOT EXISTS project_tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE COLLATE "
    "NOCASE, created_at INTEGER NOT NULL, deleted INTEGER DEFAULT 0)";
inline constexpr std::string_view kProjectTagAssignments =
    "CREATE TABLE IF NOT EXISTS project_tag_assignments (project_id INTEGER NOT NULL, tag_id INTEGER NOT NULL, "
    "PRIMARY KEY (project_id, tag_id), FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE, FOREIGN "
    "KEY (tag_id) REFERENCES project_tags(id) ON DELETE CASCADE)";

inline constexpr std::string_view kIdxProjectsUuid = "CREATE INDEX IF NOT EXISTS idx_projects_uuid ON projects(uuid)";

// The base indexes after idx_projects_uuid, in the order the base schema creates them.
inline constexpr std::array<std::string_view, 15> kBaseIndexes{{
    "CREATE INDEX IF NOT EXISTS idx_assets_project_id ON assets(project_id)",
    "CREATE INDEX IF NOT EXISTS idx_assets_asset_type ON assets(asset_type)",
    "CREATE INDEX IF NOT EXISTS idx_assets_name ON assets(name)",
    "CREATE INDEX IF NOT EXISTS idx_assets_mtime ON assets(mtime)",
    "CREATE INDEX IF NOT EXISTS idx_assets_size_bytes ON assets(size_bytes)",
    "CREATE INDEX IF NOT EXISTS idx_assets_poly_count ON assets(poly_count)",
    "CREATE INDEX IF NOT EXISTS idx_assets_created_at ON assets(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_assets_rating ON assets(rating)",
    "CREATE INDEX IF NOT EXISTS idx_tags_name ON tags(name)",
    "CREATE INDEX IF NOT EXISTS idx_collections_parent_id ON collections(parent_id)",
    "CREATE INDEX IF NOT EXISTS idx_collections_order_index ON collections(order_index)",
    "CREATE INDEX IF NOT EXISTS idx_asset_collections_asset_id ON asset_collections(asset_id)",
    "CREATE INDEX IF NOT EXISTS idx_asset_collections_collection_id ON asset_collections(collection_id)",
    "CREATE INDEX IF NOT EXISTS idx_asset_tags_tag_id ON asset_tags(tag_id)",
    "CREATE INDEX IF NOT EXISTS idx_asset_tags_asset_id ON asset_tags(asset_id)",
}};

inline constexpr std::string_view kProjectCollectionCleanupTrigger =
    "CREATE TRIGGER IF NOT EXISTS delete_project_collection_cleanup AFTER DELETE ON projects BEGIN DELETE FROM "
    "collections WHERE id = 'project-' || OLD.id; END;";

// Whether an asset is in the trash, kept on its row by the trash link's triggers: the per-type
// and per-collection counts hold it, and the listing reads the set of trashed ids from it
// (`kTrashedIndex`). The trash link stays the truth; the janitor mends a flag that differs from it.
inline constexpr std::string_view kAssetsInTrash = "ALTER TABLE assets ADD COLUMN in_trash INTEGER NOT NULL DEFAULT 0";
inline constexpr std::string_view kInTrashFromLinks =
    "UPDATE assets SET in_trash = (id IN (SELECT asset_id FROM asset_collections WHERE collection_id = "
    ORLIX_TRASH_ID_SQL ")) WHERE in_trash IS NOT (id IN (SELECT asset_id FROM asset_collections WHERE collection_id = "
    ORLIX_TRASH_ID_SQL "))";

// The indexes of versions 27 to 35 (made by their steps, remade without the flag by version 36,
// `kKeySortIndexes`) that served the listing's sorts exactly as it orders: names without letter
// case, and the numeric columns with NULL read as 0. The flag follows the sort key, so that moving an
// asset to the trash or back rewrites its entry where it stands, on the page it was read from,
// instead of taking it out of one part of the index and into another; a view orders by the key,
// the flag (one value in a view) and the id, and walks the index skipping the other view's rows.
inline constexpr std::array<std::string_view, 6> kListingSortIndexes{{
    "CREATE INDEX IF NOT EXISTS idx_assets_name_in_trash ON assets(name COLLATE NOCASE, in_trash)",
    "CREATE INDEX IF NOT EXISTS idx_assets_mtime_in_trash ON assets(COALESCE(mtime, 0), in_trash)",
    "CREATE INDEX IF NOT EXISTS idx_assets_size_in_trash ON assets(COALESCE(size_bytes, 0), in_trash)",
    "CREATE INDEX IF NOT EXISTS idx_assets_poly_count_in_trash ON assets(COALESCE(poly_count, 0), in_trash)",
    "CREATE INDEX IF NOT EXISTS idx_assets_created_at_in_trash ON assets(created_at, in_trash)",
    "CREATE INDEX IF NOT EXISTS idx_assets_rating_in_trash ON assets(COALESCE(rating, 0), in_trash)",
}};

// Names follow types (each kind of asset has its own prefix), so walking the name index for one
// type passes over every name of the other types first. This index reads one type in name
// order: the page of a type is a seek and a walk, with no sort.
inline constexpr std::string_view kTypeNameIndex =
    "CREATE INDEX IF NOT EXISTS idx_assets_type_name_in_trash ON assets(asset_type, name COLLATE NOCASE, in_trash)";

// The same for the other indexed orders: a type's rows are seldom spread evenly through a sort
// (meshes alone have polygons, textures are the large files, a rare type is met once in many
// rows), so the page of a type seeks its own part of one of these instead of passing over the
// rows of the others.
inline constexpr std::array<std::string_view, 5> kTypeSortIndexes{{
    "CREATE INDEX IF NOT EXISTS idx_assets_type_mtime_in_trash ON assets(asset_type, COALESCE(mtime, 0), in_trash)",
    "CREATE INDEX IF NOT EXISTS idx_assets_type_size_in_trash ON assets(asset_type, COALESCE(size_bytes, 0), "
    "in_trash)",
    "CREATE INDEX IF NOT EXISTS idx_assets_type_poly_count_in_trash ON assets(asset_type, COALESCE(poly_count, 0), "
    "in_trash)",
    "CREATE INDEX IF NOT EXISTS idx_assets_type_created_at_in_trash ON assets(asset_type, created_at, in_trash)",
    "CREATE INDEX IF NOT EXISTS idx_assets_type_rating_in_trash ON assets(asset_type, COALESCE(rating, 0), in_trash)",
}};

// The sort indexes of libraries made before the flag followed the key: they led with it, so a
// move to the trash took each entry from one part of each index into the other.
inline constexpr std::array<std::string_view, 12> kFlagFirstSortIndexes{{
    "idx_assets_trash_name", "idx_assets_trash_mtime", "idx_assets_trash_size", "idx_assets_trash_poly_count",
    "idx_assets_trash_created_at", "idx_assets_trash_rating", "idx_assets_trash_type_name",
    "idx_assets_trash_type_mtime", "idx_assets_trash_type_size", "idx_assets_trash_type_poly_count",
    "idx_assets_trash_type_created_at", "idx_assets_trash_type_rating",
}};

// The listing's sort indexes from version 36 on: the key alone (the row id follows it in every
// entry), with no trash flag. Moving an asset to the trash or back leaves every one of them as it
// is; each view tells its rows from the other's by the kept set of trashed ids (`orx_in_trash`),
// tested on the entry's id as the walk passes it, so no row is read for it.
inline constexpr std::array<std::string_view, 12> kKeySortIndexes{{
    "CREATE INDEX IF NOT EXISTS idx_assets_by_name ON assets(name COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS idx_assets_by_mtime ON assets(COALESCE(mtime, 0))",
    "CREATE INDEX IF NOT EXISTS idx_assets_by_size ON assets(COALESCE(size_bytes, 0))",
    "CREATE INDEX IF NOT EXISTS idx_assets_by_poly_count ON assets(COALESCE(poly_count, 0))",
    "CREATE INDEX IF NOT EXISTS idx_assets_by_created_at ON assets(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_assets_by_rating ON assets(COALESCE(rating, 0))",
    "CREATE INDEX IF NOT EXISTS idx_assets_type_by_name ON assets(asset_type, name COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS idx_assets_type_by_mtime ON assets(asset_type, COALESCE(mtime, 0))",
    "CREATE INDEX IF NOT EXISTS idx_assets_type_by_size ON assets(asset_type, COALESCE(size_bytes, 0))",
    "CREATE INDEX IF NOT EXISTS idx_assets_type_by_poly_count ON assets(asset_type, COALESCE(poly_count, 0))",
    "CREATE INDEX IF NOT EXISTS idx_assets_type_by_created_at ON assets(asset_type, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_assets_type_by_rating ON assets(asset_type, COALESCE(rating, 0))",
}};

// The sort indexes of versions 27 to 35, the flag after the key, which version 36 remakes.
inline constexpr std::array<std::string_view, 12> kFlagAfterKeySortIndexes{{
    "idx_assets_name_in_trash", "idx_assets_mtime_in_trash", "idx_assets_size_in_trash",
    "idx_assets_poly_count_in_trash", "idx_assets_created_at_in_trash", "idx_assets_rating_in_trash",
    "idx_assets_type_name_in_trash", "idx_assets_type_mtime_in_trash", "idx_assets_type_size_in_trash",
    "idx_assets_type_poly_count_in_trash", "idx_assets_type_created_at_in_trash", "idx_assets_type_rating_in_trash",
}};

// The trashed assets alone, in id order: the set of trashed ids is read from here.
inline constexpr std::string_view kTrashedIndex =
    "CREATE INDEX IF NOT EXISTS idx_trashed_assets ON assets(in_trash) WHERE in_trash <> 0";
inline constexpr std::string_view kTrashedIds = "SELECT id FROM assets WHERE in_trash <> 0";

// A stamp of the trash's state: a new random value whenever any asset's flag changes (or a
// trashed asset comes or goes), rolled back with the change that made it. Updated, never
// replaced: a trigger takes the conflict rule of the statement that fires it, and an
// INSERT OR IGNORE of links would ignore a replacement of the stamp's row. A connection keeps the
// set of trashed ids it read with a stamp and reads it again once the stamp differs, so that every
// statement sees the set of its own snapshot.
inline constexpr std::string_view kTrashStamp =
    "CREATE TABLE IF NOT EXISTS trash_stamp (one INTEGER PRIMARY KEY CHECK (one = 1), stamp INTEGER NOT NULL)";
inline constexpr std::string_view kTrashStampFirst = "INSERT OR IGNORE INTO trash_stamp (one, stamp) VALUES (1, random())";
inline constexpr std::string_view kTrashStampNew = "UPDATE trash_stamp SET stamp = random() WHERE one = 1";
inline constexpr std::array<std::string_view, 3> kTrashStampTriggers{{
    "CREATE TRIGGER IF NOT EXISTS trash_stamp_ai AFTER INSERT ON assets WHEN NEW.in_trash <> 0 BEGIN UPDATE trash_stamp "
    "SET stamp = random() WHERE one = 1; END",
    "CREATE TRIGGER IF NOT EXISTS trash_stamp_ad AFTER DELETE ON assets WHEN OLD.in_trash <> 0 BEGIN UPDATE trash_stamp "
    "SET stamp = random() WHERE one = 1; END",
    "CREATE TRIGGER IF NOT EXISTS trash_stamp_au AFTER UPDATE OF id, in_trash ON assets WHEN OLD.in_trash IS NOT "
    "NEW.in_trash OR (NEW.in_trash <> 0 AND OLD.id IS NOT NEW.id) BEGIN UPDATE trash_stamp SET stamp = random() "
    "WHERE one = 1; END",
}};

// The asset counts per type, all and trashed, kept by triggers so that a listing's total needs
// no count over the library. The janitor checks them against the tables.
inline constexpr std::string_view kAssetTypeCounts =
    "CREATE TABLE IF NOT EXISTS asset_type_counts (asset_type TEXT NOT NULL PRIMARY KEY, assets INTEGER NOT NULL "
    "DEFAULT 0, trashed INTEGER NOT NULL DEFAULT 0)";
// The counts as the assets have them.
inline constexpr std::string_view kAssetTypeCountsTruth =
    "SELECT asset_type, COUNT(*), SUM(in_trash) FROM assets GROUP BY asset_type";

// The trash link sets the flag (a link whose asset is gone changes nothing); the flag and the
// type move the counts. A deleted asset is uncounted with the flag its row had, and its link,
// removed after the row, no longer finds it.
inline constexpr std::array<std::string_view, 6> kTrashAndCountTriggers{{
    "CREATE TRIGGER IF NOT EXISTS asset_counts_ai AFTER INSERT ON assets BEGIN INSERT INTO asset_type_counts "
    "(asset_type, assets, trashed) VALUES (NEW.asset_type, 1, NEW.in_trash) ON CONFLICT(asset_type) DO UPDATE SET "
    "assets = assets + 1, trashed = trashed + excluded.trashed; END",
    "CREATE TRIGGER IF NOT EXISTS asset_counts_ad AFTER DELETE ON assets BEGIN UPDATE asset_type_counts SET assets = "
    "assets - 1, trashed = trashed - OLD.in_trash WHERE asset_type = OLD.asset_type; END",
    "CREATE TRIGGER IF NOT EXISTS asset_counts_au AFTER UPDATE OF asset_type, in_trash ON assets WHEN OLD.asset_type "
    "IS NOT NEW.asset_type OR OLD.in_trash IS NOT NEW.in_trash BEGIN UPDATE asset_type_counts SET assets = assets - "
    "1, trashed = trashed - OLD.in_trash WHERE asset_type = OLD.asset_type; INSERT INTO asset_type_counts "
    "(asset_type, assets, trashed) VALUES (NEW.asset_type, 1, NEW.in_trash) ON CONFLICT(asset_type) DO UPDATE SET "
    "assets = assets + 1, trashed = trashed + excluded.trashed; END",
    "CREATE TRIGGER IF NOT EXISTS asset_trash_ai AFTER INSERT ON asset_collections WHEN NEW.collection_id = "
    ORLIX_TRASH_ID_SQL " BEGIN UPDATE assets SET in_trash = 1 WHERE id = NEW.asset_id AND in_trash IS NOT 1; END",
    "CREATE TRIGGER IF NOT EXISTS asset_trash_ad AFTER DELETE ON asset_collections WHEN OLD.collection_id = "
    ORLIX_TRASH_ID_SQL " BEGIN UPDATE assets SET in_trash = 0 WHERE id = OLD.asset_id AND in_trash IS NOT 0; END",
    "CREATE TRIGGER IF NOT EXISTS asset_trash_au AFTER UPDATE OF asset_id, collection_id ON asset_collections WHEN "
    "OLD.collection_id = " ORLIX_TRASH_ID_SQL " OR NEW.collection_id = " ORLIX_TRASH_ID_SQL " BEGIN UPDATE assets SET in_trash = 0 "
    "WHERE OLD.collection_id = " ORLIX_TRASH_ID_SQL " AND id = OLD.asset_id; UPDATE assets SET in_trash = 1 WHERE "
    "NEW.collection_id = " ORLIX_TRASH_ID_SQL " AND id = NEW.asset_id; END",
}};

// The linked assets per collection and type, all and trashed, kept by triggers so that the
// total of one collection (favourites among them) needs no count over its links. The trash
// has none: the per-type counts keep it. The janitor checks them against the tables.
inline constexpr std::string_view kCollectionTypeCounts =
    "CREATE TABLE IF NOT EXISTS collection_type_counts (collection_id TEXT NOT NULL, asset_type TEXT NOT NULL, assets "
    "INTEGER NOT NULL DEFAULT 0, trashed INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (collection_id, asset_type)) "
    "WITHOUT ROWID";
// The counts as the links and their assets have them (a link whose asset is gone lists nothing).
inline constexpr std::string_view kCollectionTypeCountsTruth =
    "SELECT ac.collection_id, a.asset_type, COUNT(*), SUM(a.in_trash) FROM asset_collections ac JOIN assets a ON a.id "
    "= ac.asset_id WHERE ac.collection_id <> " ORLIX_TRASH_ID_SQL " GROUP BY ac.collection_id, a.asset_type";

// A link counts with its asset's type and flag; a link whose asset is gone counts nothing. An
// asset's own changes move the counts of each of its links: its deletion uncounts them before
// the row goes (the links removed after it no longer find it), a new type or flag moves them.
// A deleted collection takes its rows along.
inline constexpr std::array<std::string_view, 6> kCollectionCountTriggers{{
    "CREATE TRIGGER IF NOT EXISTS collection_counts_ai AFTER INSERT ON asset_collections WHEN NEW.collection_id <> "
    ORLIX_TRASH_ID_SQL " BEGIN INSERT INTO collection_type_counts (collection_id, asset_type, assets, trashed) SELECT "
    "NEW.collection_id, asset_type, 1, in_trash FROM assets WHERE id = NEW.asset_id ON CONFLICT(collection_id, "
    "asset_type) DO UPDATE SET assets = assets + 1, trashed = trashed + excluded.trashed; END",
    "CREATE TRIGGER IF NOT EXISTS collection_counts_ad AFTER DELETE ON asset_collections WHEN OLD.collection_id <> "
    ORLIX_TRASH_ID_SQL " BEGIN UPDATE collection_type_counts SET assets = assets - 1, trashed = trashed - (SELECT "
    "in_trash FROM assets WHERE id = OLD.asset_id) WHERE collection_id = OLD.collection_id AND asset_type = (SELECT "
    "asset_type FROM assets WHERE id = OLD.asset_id); END",
    "CREATE TRIGGER IF NOT EXISTS collection_counts_au AFTER UPDATE OF asset_id, collection_id ON asset_collections "
    "WHEN OLD.asset_id IS NOT NEW.asset_id OR OLD.collection_id IS NOT NEW.collection_id BEGIN UPDATE "
    "collection_type_counts SET assets = assets - 1, trashed = trashed - (SELECT in_trash FROM assets WHERE id = "
    "OLD.asset_id) WHERE OLD.collection_id <> " ORLIX_TRASH_ID_SQL " AND collection_id = OLD.collection_id AND "
    "asset_type = (SELECT asset_type FROM assets WHERE id = OLD.asset_id); INSERT INTO collection_type_counts "
    "(collection_id, asset_type, assets, trashed) SELECT NEW.collection_id, asset_type, 1, in_trash FROM assets WHERE "
    "NEW.collection_id <> " ORLIX_TRASH_ID_SQL " AND id = NEW.asset_id ON CONFLICT(collection_id, asset_type) DO "
    "UPDATE SET assets = assets + 1, trashed = trashed + excluded.trashed; END",
    "CREATE TRIGGER IF NOT EXISTS collection_counts_asset_bd BEFORE DELETE ON assets BEGIN UPDATE "
    "collection_type_counts SET assets = assets - 1, trashed = trashed - OLD.in_trash WHERE asset_type = "
    "OLD.asset_type AND collection_id IN (SELECT collection_id FROM asset_collections WHERE asset_id = OLD.id AND "
    "collection_id <> " ORLIX_TRASH_ID_SQL "); END",
    "CREATE TRIGGER IF NOT EXISTS collection_counts_asset_au AFTER UPDATE OF asset_type, in_trash ON assets WHEN "
    "OLD.asset_type IS NOT NEW.asset_type OR OLD.in_trash IS NOT NEW.in_trash BEGIN UPDATE collection_type_counts SET "
    "assets = assets - 1, trashed = trashed - OLD.in_trash WHERE asset_type = OLD.asset_type AND collection_id IN "
    "(SELECT collection_id FROM asset_collections WHERE asset_id = OLD.id AND collection_id <> " ORLIX_TRASH_ID_SQL
    "); INSERT INTO collection_type_counts (collection_id, asset_type, assets, trashed) SELECT collection_id, "
    "NEW.asset_type, 1, NEW.in_trash FROM asset_collections WHERE asset_id = NEW.id AND collection_id <> "
    ORLIX_TRASH_ID_SQL " ON CONFLICT(collection_id, asset_type) DO UPDATE SET assets = assets + 1, trashed = trashed "
    "+ excluded.trashed; END",
    "CREATE TRIGGER IF NOT EXISTS collection_counts_collection_ad AFTER DELETE ON collections BEGIN DELETE FROM "
    "collection_type_counts WHERE collection_id = OLD.id; END",
}};

// The assets filed in at least one user or project collection, per type, all and trashed: the
// Unsorted view is every other asset, so its total needs no search over the links.
inline constexpr std::string_view kFiledTypeCounts =
    "CREATE TABLE IF NOT EXISTS filed_type_counts (asset_type TEXT NOT NULL PRIMARY KEY, assets INTEGER NOT NULL "
    "DEFAULT 0, trashed INTEGER NOT NULL DEFAULT 0)";
inline constexpr std::string_view kFiledTypeCountsTruth =
    "SELECT asset_type, COUNT(*), SUM(in_trash) FROM assets a WHERE " ORLIX_FILED_LINK("a.id") " GROUP BY "
    "asset_type";

// A filed link counts its asset when it is the asset's first, and uncounts it when it was the
// last. A deleted collection uncounts the assets it alone filed before it goes: the links
// removed after it no longer find it filed. The asset's own changes work as for the collection
// counts.
inline constexpr std::array<std::string_view, 5> kFiledCountTriggers{{
    "CREATE TRIGGER IF NOT EXISTS filed_counts_ai AFTER INSERT ON asset_collections WHEN EXISTS (SELECT 1 FROM "
    "collections c WHERE c.id = NEW.collection_id AND " ORLIX_FILED("c") ") BEGIN INSERT INTO filed_type_counts "
    "(asset_type, assets, trashed) SELECT asset_type, 1, in_trash FROM assets WHERE id = NEW.asset_id AND NOT "
    ORLIX_FILED_LINK_BESIDE("NEW.asset_id", "NEW.collection_id") " ON CONFLICT(asset_type) DO "
    "UPDATE SET assets = assets + 1, trashed = trashed + excluded.trashed; END",
    "CREATE TRIGGER IF NOT EXISTS filed_counts_ad AFTER DELETE ON asset_collections WHEN EXISTS (SELECT 1 FROM "
    "collections c WHERE c.id = OLD.collection_id AND " ORLIX_FILED("c") ") BEGIN UPDATE filed_type_counts SET "
    "assets = assets - 1, trashed = trashed - (SELECT in_trash FROM assets WHERE id = OLD.asset_id) WHERE asset_type "
    "= (SELECT asset_type FROM assets WHERE id = OLD.asset_id) AND NOT " ORLIX_FILED_LINK("OLD.asset_id") "; END",
    "CREATE TRIGGER IF NOT EXISTS filed_counts_asset_bd BEFORE DELETE ON assets WHEN " ORLIX_FILED_LINK("OLD.id")
    " BEGIN UPDATE filed_type_counts SET assets = assets - 1, trashed = trashed - OLD.in_trash WHERE asset_type = "
    "OLD.asset_type; END",
    "CREATE TRIGGER IF NOT EXISTS filed_counts_asset_au AFTER UPDATE OF asset_type, in_trash ON assets WHEN "
    "(OLD.asset_type IS NOT NEW.asset_type OR OLD.in_trash IS NOT NEW.in_trash) AND " ORLIX_FILED_LINK("NEW.id")
    " BEGIN UPDATE filed_type_counts SET assets = assets - 1, trashed = trashed - OLD.in_trash WHERE asset_type = "
    "OLD.asset_type; INSERT INTO filed_type_counts (asset_type, assets, trashed) VALUES (NEW.asset_type, 1, "
    "NEW.in_trash) ON CONFLICT(asset_type) DO UPDATE SET assets = assets + 1, trashed = trashed + excluded.trashed; "
    "END",
    "CREATE TRIGGER IF NOT EXISTS filed_counts_collection_bd BEFORE DELETE ON collections WHEN " ORLIX_FILED("OLD")
    " BEGIN UPDATE filed_type_counts SET assets = assets - alone.n, trashed = trashed - alone.in_trash FROM "
    "(SELECT a.asset_type, COUNT(*) AS n, SUM(a.in_trash) AS in_trash FROM assets a WHERE a.id IN (SELECT "
    "asset_id FROM asset_collections WHERE collection_id = OLD.id) AND NOT "
    ORLIX_FILED_LINK_BESIDE("a.id", "OLD.id") " GROUP BY a.asset_type) AS alone WHERE "
    "filed_type_counts.asset_type = alone.asset_type; END",
}};

// The number of memberships, kept by triggers so that the data-version stamp counts no link.
// Every link counts, whatever its asset or collection (as a count of the table would).
inline constexpr std::string_view kMembershipTotal =
    "CREATE TABLE IF NOT EXISTS membership_total (id INTEGER PRIMARY KEY CHECK (id = 1), links INTEGER NOT NULL)";
inline constexpr std::string_view kMembershipTotalTruth = "SELECT COUNT(*) FROM asset_collections";
inline constexpr std::array<std::string_view, 2> kMembershipTotalTriggers{{
    "CREATE TRIGGER IF NOT EXISTS membership_total_ai AFTER INSERT ON asset_collections BEGIN UPDATE "
    "membership_total SET links = links + 1; END",
    "CREATE TRIGGER IF NOT EXISTS membership_total_ad AFTER DELETE ON asset_collections BEGIN UPDATE "
    "membership_total SET links = links - 1; END",
}};

// The linked assets per tag, all and trashed, kept by triggers so that the number of tags in
// use outside the trash needs no distinct count over every tag link. A link whose asset is gone
// counts nothing; an asset's deletion uncounts its links before the row goes (the links removed
// after it no longer find it), and its trash flag moves them. The janitor checks them against
// the tables.
inline constexpr std::string_view kTagAssetCounts =
    "CREATE TABLE IF NOT EXISTS tag_asset_counts (tag_id INTEGER NOT NULL PRIMARY KEY, assets INTEGER NOT NULL "
    "DEFAULT 0, trashed INTEGER NOT NULL DEFAULT 0)";
inline constexpr std::string_view kTagAssetCountsTruth =
    "SELECT at.tag_id, COUNT(*), SUM(a.in_trash) FROM asset_tags at JOIN assets a ON a.id = at.asset_id GROUP BY "
    "at.tag_id";
#define ORLIX_COUNT_TAG_LINK(link)                                                                               \
  "INSERT INTO tag_asset_counts (tag_id, assets, trashed) SELECT " link ".tag_id, 1, in_trash FROM assets WHERE " \
  "id = " link ".asset_id ON CONFLICT(tag_id) DO UPDATE SET assets = assets + 1, trashed = trashed + "            \
  "excluded.trashed;"
#define ORLIX_UNCOUNT_TAG_LINK(link)                                                                              \
  "UPDATE tag_asset_counts SET assets = assets - 1, trashed = trashed - (SELECT in_trash FROM assets WHERE id = " \
  link ".asset_id) WHERE tag_id = " link ".tag_id AND EXISTS (SELECT 1 FROM assets WHERE id = " link               \
  ".asset_id);"
inline constexpr std::array<std::string_view, 5> kTagCountTriggers{{
    "CREATE TRIGGER IF NOT EXISTS tag_counts_ai AFTER INSERT ON asset_tags BEGIN " ORLIX_COUNT_TAG_LINK("NEW") " END",
    "CREATE TRIGGER IF NOT EXISTS tag_counts_ad AFTER DELETE ON asset_tags BEGIN " ORLIX_UNCOUNT_TAG_LINK("OLD") " END",
    "CREATE TRIGGER IF NOT EXISTS tag_counts_au AFTER UPDATE OF asset_id, tag_id ON asset_tags WHEN OLD.asset_id IS "
    "NOT NEW.asset_id OR OLD.tag_id IS NOT NEW.tag_id BEGIN " ORLIX_UNCOUNT_TAG_LINK("OLD") " "
    ORLIX_COUNT_TAG_LINK("NEW") " END",
    "CREATE TRIGGER IF NOT EXISTS tag_counts_asset_bd BEFORE DELETE ON assets BEGIN UPDATE tag_asset_counts SET "
    "assets = assets - 1, trashed = trashed - OLD.in_trash WHERE tag_id IN (SELECT tag_id FROM asset_tags WHERE "
    "asset_id = OLD.id); END",
    "CREATE TRIGGER IF NOT EXISTS tag_counts_asset_au AFTER UPDATE OF in_trash ON assets WHEN OLD.in_trash IS NOT "
    "NEW.in_trash BEGIN UPDATE tag_asset_counts SET trashed = trashed - OLD.in_trash + NEW.in_trash WHERE tag_id IN "
    "(SELECT tag_id FROM asset_tags WHERE asset_id = NEW.id); END",
}};
#undef ORLIX_UNCOUNT_TAG_LINK
#undef ORLIX_COUNT_TAG_LINK

// Each asset's content packages with their sizes in kilobytes: its own package (from its
// source path, its own size) and each member of its dependency sizes, a member that names its
// own package left out (its own size is met first). The size of a set of assets with shared
// packages counted once is then a walk over one index in package order. The rows are written by
// the program (the key and the reading of the sizes are its own), so the triggers only mark an
// asset whose columns changed; a marked asset is read from its row until the rows are rewritten.
// The trash flag is kept on the rows by a trigger so the library's part of the index is one range.
inline constexpr std::string_view kAssetContentSizes =
    "CREATE TABLE IF NOT EXISTS asset_content_sizes (asset_id INTEGER NOT NULL, content_key TEXT NOT NULL, "
    "kilobytes REAL, in_trash INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (asset_id, content_key)) WITHOUT ROWID";
inline constexpr std::string_view kAssetContentSizesIndex =
    "CREATE INDEX IF NOT EXISTS idx_asset_content_sizes_key ON asset_content_sizes(in_trash, content_key, asset_id, "
    "kilobytes)";
inline constexpr std::string_view kContentSizesStale =
    "CREATE TABLE IF NOT EXISTS content_sizes_stale (asset_id INTEGER PRIMARY KEY)";
inline constexpr std::array<std::string_view, 4> kContentSizeTriggers{{
    "CREATE TRIGGER IF NOT EXISTS content_sizes_ai AFTER INSERT ON assets BEGIN INSERT OR IGNORE INTO "
    "content_sizes_stale (asset_id) VALUES (NEW.id); END",
    "CREATE TRIGGER IF NOT EXISTS content_sizes_au AFTER UPDATE OF id, source_rel_path, size_bytes, "
    "dependency_sizes_json ON assets WHEN OLD.id IS NOT NEW.id OR OLD.source_rel_path IS NOT NEW.source_rel_path OR "
    "OLD.size_bytes IS NOT NEW.size_bytes OR OLD.dependency_sizes_json IS NOT NEW.dependency_sizes_json BEGIN "
    "DELETE FROM asset_content_sizes WHERE asset_id = OLD.id AND OLD.id IS NOT NEW.id; INSERT OR IGNORE INTO "
    "content_sizes_stale (asset_id) VALUES (NEW.id); END",
    "CREATE TRIGGER IF NOT EXISTS content_sizes_trash_au AFTER UPDATE OF in_trash ON assets WHEN OLD.in_trash IS NOT "
    "NEW.in_trash BEGIN UPDATE asset_content_sizes SET in_trash = NEW.in_trash WHERE asset_id = NEW.id; END",
    "CREATE TRIGGER IF NOT EXISTS content_sizes_ad AFTER DELETE ON assets BEGIN DELETE FROM asset_content_sizes "
    "WHERE asset_id = OLD.id; DELETE FROM content_sizes_stale WHERE asset_id = OLD.id; END",
}};

// The whole library's size, packages counted once, as it was last summed: one row, written
// after a sum from the package rows and dropped by the triggers below whenever a package row
// changes or an asset is marked, so a row that is there is the sum of the rows as they are.
inline constexpr std::string_view kLibrarySizeTotal =
    "CREATE TABLE IF NOT EXISTS library_size_total (id INTEGER PRIMARY KEY CHECK (id = 1), bytes INTEGER NOT NULL)";
inline constexpr std::array<std::string_view, 4> kLibrarySizeTotalTriggers{{
    "CREATE TRIGGER IF NOT EXISTS size_total_packages_ai AFTER INSERT ON asset_content_sizes BEGIN DELETE FROM "
    "library_size_total; END",
    "CREATE TRIGGER IF NOT EXISTS size_total_packages_au AFTER UPDATE ON asset_content_sizes BEGIN DELETE FROM "
    "library_size_total; END",
    "CREATE TRIGGER IF NOT EXISTS size_total_packages_ad AFTER DELETE ON asset_content_sizes BEGIN DELETE FROM "
    "library_size_total; END",
    "CREATE TRIGGER IF NOT EXISTS size_total_marks_ai AFTER INSERT ON content_sizes_stale BEGIN DELETE FROM "
    "library_size_total; END",
}};

// The flag that silences the guarded search-index triggers during a batch delete.
inline constexpr std::string_view kBatchDeleteFlag = "batch_delete_active";

// The ids of assets that a batch delete removed while the flag kept their search-index rows: the
// start-up clean-up removes those rows by id, without looking over the whole index.
inline constexpr std::string_view kFtsGhostIds = "CREATE TABLE IF NOT EXISTS fts_ghost_ids (id INTEGER PRIMARY KEY)";
inline constexpr std::string_view kFtsGhostIdsTrigger =
    "CREATE TRIGGER IF NOT EXISTS assets_ad_ghost_ids AFTER DELETE ON assets WHEN EXISTS(SELECT 1 FROM system_flags "
    "WHERE name = 'batch_delete_active') BEGIN INSERT OR IGNORE INTO fts_ghost_ids (id) VALUES (old.id); END";

// The journal of the long changes under way: one row per change (the command that runs it), and
// every membership and tag pair its committed parts changed, each written in the transaction of
// its part. A change that ends clears its rows in the transaction of its last step; rows left at
// a start belong to a change a crash cut short, which the start undoes whole. The pairs name
// their assets, collections and tags without a foreign key: what was deleted since is skipped.
inline constexpr std::string_view kLongChanges =
    "CREATE TABLE IF NOT EXISTS long_changes (id INTEGER PRIMARY KEY, command TEXT NOT NULL, total INTEGER NOT NULL, "
    "started_at INTEGER NOT NULL)";
inline constexpr std::string_view kLongChangeLinks =
    "CREATE TABLE IF NOT EXISTS long_change_links (change_id INTEGER NOT NULL, seq INTEGER NOT NULL, added INTEGER "
    "NOT NULL, asset_id INTEGER NOT NULL, collection_id TEXT NOT NULL, added_at INTEGER, PRIMARY KEY (change_id, "
    "seq)) WITHOUT ROWID";
inline constexpr std::string_view kLongChangeTags =
    "CREATE TABLE IF NOT EXISTS long_change_tags (change_id INTEGER NOT NULL, seq INTEGER NOT NULL, added INTEGER NOT "
    "NULL, asset_id INTEGER NOT NULL, tag_id INTEGER NOT NULL, PRIMARY KEY (change_id, seq)) WITHOUT ROWID";

// clang-format on
}  // namespace orlix::db::schema
