/*
 * Builds libraries in older schema layouts and fills them with known rows. There are two ways to
 * an old layout: the create functions write the tables of version 1 or 21 into an empty database,
 * and the revert functions take away what later versions added to a newer one. The reverts form a
 * chain down to version 26, where each first calls the one for a newer version; version 34 is a
 * side branch off 35. The insert functions are called afterwards and adapt to whether assets has a
 * json_data column.
 */
#include "sample_library.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <span>
#include <stdexcept>

#include "db/fts.hpp"
#include "db/schema.hpp"

namespace orlix::sample {

namespace {

// A missing table yields no rows and so counts as a missing column, and a failed query also
// answers false. The names are pasted into the SQL text, so they must not contain quotes.
bool has_column(db::Connection& conn, std::string_view table, std::string_view column) {
  auto n = conn.query_int64(fmt::format("SELECT COUNT(*) FROM pragma_table_info('{}') WHERE name='{}'", table, column));
  return n && *n > 0;
}

// Records every version from 1 to up_to, as if each had been applied in turn. With 21 the last row
// is (21, 1700000021, 'v21').
void schema_rows(db::Connection& conn, int up_to) {
  for (int v = 1; v <= up_to; ++v) {
    exec(conn, fmt::format("INSERT INTO schema_version (version, applied_at, description) VALUES ({}, {}, 'v{}')", v,
                           1700000000 + v, v));
  }
}

// Shared by both created layouts, which differ here just in the collections table, so its DDL is
// passed in. The callers create assets and tags first.
void base_links_and_collections(db::Connection& conn, std::string_view collections_ddl) {
  exec(conn,
       "CREATE TABLE asset_tags (asset_id INTEGER NOT NULL, tag_id INTEGER NOT NULL, PRIMARY KEY (asset_id, tag_id), "
       "FOREIGN KEY (asset_id) REFERENCES assets(id) ON DELETE CASCADE, FOREIGN KEY (tag_id) REFERENCES tags(id) ON "
       "DELETE CASCADE)");
  exec(conn, collections_ddl);
  exec(conn,
       "CREATE TABLE asset_collections (asset_id INTEGER NOT NULL, collection_id TEXT NOT NULL, added_at INTEGER NOT "
       "NULL, PRIMARY KEY (asset_id, collection_id), FOREIGN KEY (asset_id) REFERENCES assets(id) ON DELETE CASCADE, "
       "FOREIGN KEY (collection_id) REFERENCES collections(id) ON DELETE CASCADE)");
}

}  // namespace

// The failing statement is added to the error text, because set-up runs dozens of them and
// SQLite's message alone rarely tells which one broke.
void exec(db::Connection& conn, std::string_view sql) {
  if (auto r = conn.exec(sql); !r) throw std::runtime_error(fmt::format("{}\n  in: {}", r.error(), sql));
}

// Expects an empty database: these are plain CREATE TABLE statements, which fail when the table is
// already there.
void create_v1_library(db::Connection& conn) {
  exec(conn, db::schema::kSchemaVersion);
  schema_rows(conn, 1);
  exec(conn,
       "CREATE TABLE projects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE, "
       "uuid TEXT UNIQUE NOT NULL, engine_version TEXT, indexed_at INTEGER, asset_count INTEGER DEFAULT 0)");
  exec(
      conn,
      "CREATE TABLE assets (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, name TEXT NOT NULL, "
      "path TEXT NOT NULL, asset_type TEXT NOT NULL, asset_class TEXT, top_level_folder TEXT, file_size_kb INTEGER, "
      "preview_path TEXT, json_data TEXT, created_at INTEGER NOT NULL, size_bytes INTEGER DEFAULT 0, total_size_bytes "
      "INTEGER DEFAULT 0, poly_count INTEGER DEFAULT 0, mtime INTEGER DEFAULT 0, rating INTEGER DEFAULT 0, FOREIGN KEY "
      "(project_id) REFERENCES projects(id) ON DELETE CASCADE, UNIQUE(project_id, path))");
  exec(conn, "CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, tag_type TEXT NOT NULL, "
             "created_at INTEGER NOT NULL, UNIQUE(name, tag_type))");
  base_links_and_collections(
      conn,
      "CREATE TABLE collections (id TEXT PRIMARY KEY, name TEXT NOT NULL, parent_id TEXT, order_index INTEGER NOT "
      "NULL, color TEXT, icon TEXT, type TEXT DEFAULT 'user', is_system INTEGER DEFAULT 0, created_at INTEGER NOT NULL, "
      "updated_at INTEGER NOT NULL, FOREIGN KEY (parent_id) REFERENCES collections(id) ON DELETE SET NULL)");
  exec(conn, "CREATE INDEX idx_projects_uuid ON projects(uuid)");
  exec(conn, "CREATE INDEX idx_assets_project_id ON assets(project_id)");
}

// Also for an empty database. Compared with version 1, projects gains its drive, validation and
// deletion columns, and assets gains source, dependency and description columns. Indexes and
// triggers come after the tables, since SQLite refuses to create either on a table that does not
// exist.
void create_v21_library(db::Connection& conn) {
  exec(conn, db::schema::kSchemaVersion);
  schema_rows(conn, 21);
  exec(conn,
       "CREATE TABLE projects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE, "
       "uuid TEXT UNIQUE NOT NULL, engine_version TEXT, indexed_at INTEGER, asset_count INTEGER DEFAULT 0, "
       "initial_collection_created INTEGER DEFAULT 0, last_seen_at INTEGER, last_validated_at INTEGER, is_accessible "
       "INTEGER DEFAULT 1, drive_letter TEXT, is_deleted INTEGER DEFAULT 0, deleted_at INTEGER, preview_path TEXT)");
  exec(conn, db::schema::kPendingUuidWrites);
  exec(conn,
       "CREATE TABLE assets (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, name TEXT NOT NULL, "
       "path TEXT NOT NULL, asset_type TEXT NOT NULL, asset_class TEXT, top_level_folder TEXT, file_size_kb INTEGER, "
       "preview_path TEXT, json_data TEXT, created_at INTEGER NOT NULL, size_bytes INTEGER DEFAULT 0, total_size_bytes "
       "INTEGER DEFAULT 0, poly_count INTEGER DEFAULT 0, mtime INTEGER DEFAULT 0, rating INTEGER DEFAULT 0, "
       "source_rel_path TEXT, preview_count INTEGER DEFAULT 0, folder_structure TEXT, dependency_map_json TEXT, "
       "uses_plugin_content INTEGER DEFAULT 0, description TEXT, meta_dir_rel TEXT, FOREIGN KEY (project_id) "
       "REFERENCES projects(id) ON DELETE CASCADE, UNIQUE(project_id, path))");
  exec(conn, db::schema::kTags);
  base_links_and_collections(conn, db::schema::kCollections);
  exec(conn, db::schema::kSystemFlags);
  exec(conn, db::schema::kProjectSources);
  exec(conn, db::schema::kProjectLocks);
  exec(conn, db::schema::kIdxProjectsUuid);
  for (auto sql : db::schema::kBaseIndexes) exec(conn, sql);
  for (auto sql : {"CREATE INDEX idx_assets_source_rel_path ON assets(source_rel_path)",
                   "CREATE INDEX idx_projects_last_seen ON projects(last_seen_at)",
                   "CREATE INDEX idx_projects_drive ON projects(drive_letter)",
                   "CREATE INDEX idx_project_sources_project_id ON project_sources(project_id)",
                   "CREATE INDEX idx_project_sources_type ON project_sources(source_type)",
                   "CREATE INDEX idx_projects_is_deleted ON projects(is_deleted)",
                   "CREATE INDEX idx_projects_active ON projects(is_deleted, last_seen_at)",
                   "CREATE INDEX idx_collections_updated_at ON collections(updated_at)"}) {
    exec(conn, sql);
  }
  exec(conn, db::schema::kProjectCollectionCleanupTrigger);
  exec(conn, db::fts::kStoredTable);
  for (auto sql : db::fts::kStoredTriggers) exec(conn, sql);
}

// Three kinds of input for code that reads json_data. Asset 1 has the full set of fields. Asset 2
// has a fraction and a space in Bounds, a number where Group was text, and no Triangles or
// APPROX_SIZE. Other ids get text that does not parse as JSON.
std::string sample_json(int asset_id) {
  switch (asset_id) {
    case 1:
      return R"j({"Group":"Props","APPROX_SIZE":{"X":10,"Y":20,"Z":30},"ContentDependencies":["/Game/M"],)j"
             R"j("DependencySizesKB":{"/Game/M":12},"PluginDependencies":[],)j"
             R"j("Stats":{"Bounds":"(X=1,Y=2,Z=3)","Triangles":100}})j";
    case 2: return R"j({"Stats":{"Bounds":"(X=1.5, Y=2,Z=3)"},"DependencySizesKB":{"Other":1},"Group":7})j";
    default: return "not json";
  }
}

namespace {

// Drops the named objects of one kind (TRIGGER, INDEX) where they exist.
void drop_all(db::Connection& conn, std::string_view kind, std::initializer_list<const char*> names) {
  for (const auto* name : names) exec(conn, fmt::format("DROP {} IF EXISTS {}", kind, name));
}

}  // namespace

// Swaps the key sort indexes for the listing and type ones, and removes the trash stamp with its
// triggers. Deleting the rows from 36 upwards, not just 36, leaves no newer version recorded. The
// other reverts end in the same way.
void revert_to_v35(db::Connection& conn) {
  for (std::size_t i = 0; i < db::schema::kKeySortIndexes.size(); ++i) {
    const std::string_view made = db::schema::kKeySortIndexes[i];
    const auto name_at = made.find("idx_");
    // The index name is cut out of its own CREATE statement, from "idx_" to the next space. In
    // "CREATE INDEX idx_a ON t(x)" the name starts at 13 and the space is at 18, so five
    // characters, "idx_a", are taken.
    exec(conn, fmt::format("DROP INDEX IF EXISTS {}", made.substr(name_at, made.find(' ', name_at) - name_at)));
  }
  // The single type-name index is wrapped as a span of one so that it can share the loop with the
  // two arrays.
  for (auto group : {std::span<const std::string_view>(db::schema::kListingSortIndexes),
                     std::span<const std::string_view>(&db::schema::kTypeNameIndex, 1),
                     std::span<const std::string_view>(db::schema::kTypeSortIndexes)})
    for (auto sql : group) exec(conn, sql);
  drop_all(conn, "TRIGGER", {"trash_stamp_ai", "trash_stamp_ad", "trash_stamp_au"});
  exec(conn,
       "DROP INDEX IF EXISTS idx_trashed_assets; DROP TABLE IF EXISTS trash_stamp; DELETE FROM schema_version WHERE "
       "version >= 36");
}

// Puts the twelve listing indexes back in their older form, with in_trash as the first column
// instead of the last and with the older names. It starts from version 35 because that step
// recreates the indexes read here.
void revert_to_v34(db::Connection& conn) {
  revert_to_v35(conn);
  for (const auto* name : {"name", "mtime", "size", "poly_count", "created_at", "rating", "type_name", "type_mtime",
                           "type_size", "type_poly_count", "type_created_at", "type_rating"}) {
    const std::string made = fmt::format("idx_assets_{}_in_trash", name);
    std::string sql;
    {
      auto st = conn.prepare(fmt::format("SELECT sql FROM sqlite_master WHERE name = '{}'", made));
      // A failed step and an absent row are treated alike. Unlike the IF EXISTS drops elsewhere, a
      // missing index stops the revert, because its column list is needed to build the old one.
      if (!st || !st->step().value_or(false)) throw std::runtime_error("no index " + made);
      // The text is copied out so that the statement can end with this block; SQLite will not drop
      // an index while a SELECT is still active.
      sql = st->column_text(0);
    }
    const auto open = sql.find('(');
    // Takes what stands between the first parenthesis and the closing ", in_trash)". For the mtime
    // index, "(mtime DESC, in_trash)" would give "mtime DESC" and the new list "(in_trash, mtime
    // DESC)".
    const std::string columns = sql.substr(open + 1, sql.rfind(", in_trash)") - open - 1);
    exec(conn,
         fmt::format("DROP INDEX {}; CREATE INDEX idx_assets_trash_{} ON assets(in_trash, {})", made, name, columns));
  }
  drop_all(conn, "TRIGGER", {"membership_total_ai", "membership_total_ad"});
  exec(conn, "DROP TABLE IF EXISTS membership_total; DELETE FROM schema_version WHERE version >= 35");
}

// Continues from 35 and not from 34, since 34 renames the listing indexes. The older reverts drop
// them by their _in_trash names with IF EXISTS, so renamed ones would be silently left behind.
void revert_to_v31(db::Connection& conn) {
  revert_to_v35(conn);
  drop_all(conn, "TRIGGER",
           {"size_total_packages_ai", "size_total_packages_au", "size_total_packages_ad", "size_total_marks_ai"});
  exec(conn, "DROP TABLE IF EXISTS library_size_total; DELETE FROM schema_version WHERE version >= 32");
}

void revert_to_v30(db::Connection& conn) {
  revert_to_v31(conn);
  // Triggers are dropped by name because DROP TABLE removes just those attached to the table
  // itself. One on another table that writes here would remain and fail when it next fires.
  drop_all(conn, "TRIGGER",
           {"tag_counts_ai", "tag_counts_ad", "tag_counts_au", "tag_counts_asset_bd", "tag_counts_asset_au"});
  exec(conn, "DROP TABLE IF EXISTS tag_asset_counts; DELETE FROM schema_version WHERE version >= 31");
}

// Nothing but indexes separates 30 from 29, so no table or trigger is touched.
void revert_to_v29(db::Connection& conn) {
  revert_to_v30(conn);
  drop_all(conn, "INDEX",
           {"idx_assets_type_mtime_in_trash", "idx_assets_type_size_in_trash", "idx_assets_type_poly_count_in_trash",
            "idx_assets_type_created_at_in_trash", "idx_assets_type_rating_in_trash"});
  exec(conn, "DELETE FROM schema_version WHERE version >= 30");
}

void revert_to_v28(db::Connection& conn) {
  revert_to_v29(conn);
  drop_all(conn, "TRIGGER", {"content_sizes_ai", "content_sizes_au", "content_sizes_trash_au", "content_sizes_ad"});
  exec(conn,
       "DROP TABLE IF EXISTS asset_content_sizes; DROP TABLE IF EXISTS content_sizes_stale; DELETE FROM schema_version "
       "WHERE version >= 29");
}

void revert_to_v27(db::Connection& conn) {
  revert_to_v28(conn);
  drop_all(conn, "TRIGGER",
           {"collection_counts_ai", "collection_counts_ad", "collection_counts_au", "collection_counts_asset_bd",
            "collection_counts_asset_au", "collection_counts_collection_ad", "filed_counts_ai", "filed_counts_ad",
            "filed_counts_asset_bd", "filed_counts_asset_au", "filed_counts_collection_bd"});
  exec(
      conn,
      "DROP INDEX IF EXISTS idx_assets_type_name_in_trash; DROP TABLE IF EXISTS collection_type_counts; DROP TABLE IF EXISTS "
      "filed_type_counts; DELETE FROM "
      "schema_version WHERE version >= 28");
}

// The last link of the chain, and the one that changes assets itself. SQLite refuses to drop a
// column that an index or trigger still uses, so the indexes over in_trash, here and in the steps
// before, have to be gone first.
void revert_to_v26(db::Connection& conn) {
  revert_to_v27(conn);
  drop_all(
      conn, "TRIGGER",
      {"asset_counts_ai", "asset_counts_ad", "asset_counts_au", "asset_trash_ai", "asset_trash_ad", "asset_trash_au"});
  drop_all(conn, "INDEX",
           {"idx_assets_name_in_trash", "idx_assets_mtime_in_trash", "idx_assets_size_in_trash",
            "idx_assets_poly_count_in_trash", "idx_assets_created_at_in_trash", "idx_assets_rating_in_trash"});
  exec(conn,
       "DROP TABLE IF EXISTS asset_type_counts; ALTER TABLE assets DROP COLUMN in_trash; DELETE FROM schema_version "
       "WHERE version >= 27");
}

// Fixed ids let tests name exact rows, so these tables must not hold the same ids yet. Parents are
// inserted before the rows that refer to them, which foreign keys require when they are enforced.
void insert_sample_rows(db::Connection& conn) {
  exec(
      conn,
      "INSERT INTO projects (id, name, path, uuid, engine_version, indexed_at, asset_count) VALUES "
      "(1, 'Alpha', 'C:\\Projects\\Alpha\\Alpha.uproject', '0b7c4a52-3f0e-4c41-9d6e-1f2a3b4c5d6e', '5.3', 1700000000, 2), "
      "(2, 'Beta', 'D:\\Beta\\Beta.uproject', '7d1e2f30-4a5b-4c6d-8e9f-0a1b2c3d4e5f', '5.4', 1700000100, 1)");
  exec(conn,
       "INSERT INTO assets (id, project_id, name, path, asset_type, created_at, size_bytes, poly_count, mtime, rating, "
       "preview_path) VALUES "
       "(1, 1, 'Chair', '/Game/Props/Chair', 'StaticMesh', 1700000001, 1000, 500, 1700000001000, 3, 'chair.png'), "
       "(2, 1, 'Table', '/Game/Props/Table', 'StaticMesh', 1700000002, 2000, 800, 1700000002000, 0, NULL), "
       "(3, 2, 'Rock', '/Game/Env/Rock', 'Material', 1700000003, 300, 0, 1700000003000, 5, 'rock.png')");
  // The name 'wood' appears twice with different types. Asset 1 carries both, so the name has
  // three links but just two distinct assets, 1 and 2.
  exec(conn, "INSERT INTO tags (id, name, tag_type, created_at) VALUES (1, 'wood', 'user', 1700000000000), "
             "(2, 'stone', 'user', 1700000000001), (3, 'wood', 'ai', 1700000000002)");
  exec(conn,
       "INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) VALUES "
       "('project-1', 'Alpha', NULL, 0, 'project', 0, 1700000000000, 1700000000000), "
       "('c1', 'Furniture', NULL, 1, 'user', 0, 1700000000000, 1700000000000), "
       "('c2', 'Outdoor', 'c1', 2, 'user', 0, 1700000000000, 1700000000000)");
  exec(conn, "INSERT INTO asset_tags (asset_id, tag_id) VALUES (1, 1), (1, 3), (2, 1), (3, 2)");
  // Asset 1 is in a user collection and in its project's collection, which tells counting
  // memberships (4) from counting assets (3).
  exec(conn, "INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (1, 'c1', 1), (2, 'c1', 2), "
             "(3, 'c2', 3), (1, 'project-1', 4)");
  // Layouts without the column are left as they are. Where it exists, asset 3 receives the text
  // that is not JSON.
  if (has_column(conn, "assets", "json_data")) {
    for (int id = 1; id <= 3; ++id) {
      auto st = conn.prepare("UPDATE assets SET json_data = ?1 WHERE id = ?2");
      if (!st || !st->bind(1, sample_json(id)).bind(2, id).run()) throw std::runtime_error("json_data update failed");
    }
  }
}

// Adds count assets to project 1, keeping an Alpha project that insert_sample_rows has already
// made. Names restart at Asset0, so a second call would repeat the paths, which the created
// layouts forbid within one project.
void insert_bulk_assets(db::Connection& conn, int count) {
  exec(
      conn,
      "INSERT OR IGNORE INTO projects (id, name, path, uuid, engine_version, indexed_at, asset_count) VALUES "
      "(1, 'Alpha', 'C:\\Projects\\Alpha\\Alpha.uproject', '0b7c4a52-3f0e-4c41-9d6e-1f2a3b4c5d6e', '5.3', 1700000000, 0)");
  const bool with_json = has_column(conn, "assets", "json_data");
  const std::string sql =
      with_json ? "INSERT INTO assets (project_id, name, path, asset_type, created_at, size_bytes, mtime, json_data) "
                  "VALUES (1, ?1, ?2, 'StaticMesh', 1700000000, ?3, 1700000000000, ?4)"
                : "INSERT INTO assets (project_id, name, path, asset_type, created_at, size_bytes, mtime) "
                  "VALUES (1, ?1, ?2, 'StaticMesh', 1700000000, ?3, 1700000000000)";
  // One transaction for the whole batch, as otherwise SQLite would commit after every row and
  // large counts would be slow.
  exec(conn, "BEGIN");
  for (int i = 0; i < count; ++i) {
    auto st = conn.prepare(sql);
    if (!st) throw std::runtime_error(st.error());
    st->bind(1, fmt::format("Asset{}", i)).bind(2, fmt::format("/Game/Bulk/Asset{}", i)).bind(3, i * 10);
    // Bound only when the statement has a fourth parameter. Even rows get sample 1 and odd rows
    // sample 2, so bulk rows never hold broken JSON: Asset3 has 30 bytes and sample 2.
    if (with_json) st->bind(4, sample_json(1 + i % 2));
    if (auto r = st->run(); !r) throw std::runtime_error(r.error());
  }
  exec(conn, "COMMIT");
}

}  // namespace orlix::sample
