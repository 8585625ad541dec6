/*
 * Runs the library's schema migrations on SQLite files in temporary directories and checks the
 * schema, rows, console text and errors they leave. Old libraries are made in two ways: by
 * creating an early schema outright, or by migrating to the latest version and taking the later
 * steps back. db::run_migrations then brings them forward, and test::rows and test::value read the
 * result. An upgraded library is judged by asking it and a freshly made one the same questions.
 * The failure tests look at what a stopped run reports and leaves behind, and two of them clear
 * the obstacle and run again to see the upgrade resume at the failed step.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>

#include <fmt/format.h>

#include "db/content_sizes.hpp"
#include "db/fts.hpp"
#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// What the metadata backfill makes of the sample assets' stored texts (asset 3's is not JSON).
constexpr const char* kBackfilledSample =
    "UPDATE assets SET asset_group = 'Props', approx_size_x = 10.0, approx_size_y = 20.0, approx_size_z = 30.0, "
    "dependency_paths_json = '[\"/Game/M\"]', dependency_sizes_json = '{\"/Game/M\":12}', plugin_dependencies_json = "
    "'[]', type_data_json = '{\"Bounds\":\"(X=1,Y=2,Z=3)\",\"Triangles\":100}' WHERE id = 1; "
    "UPDATE assets SET approx_size_x = 1.5, approx_size_y = 2.0, approx_size_z = 3.0, dependency_sizes_json = "
    "'{\"Other\":1}', type_data_json = '{\"Bounds\":\"(X=1.5, Y=2,Z=3)\"}' WHERE id = 2;";

// A trashed asset and a type changed after its insert.
constexpr const char* kTrashedSample =
    "INSERT OR IGNORE INTO collections (id, name, order_index, type, is_system, created_at, updated_at) VALUES "
    "('system:trash', 'Trash', 1, 'system', 1, 0, 0); INSERT INTO asset_collections (asset_id, collection_id, "
    "added_at) VALUES (2, 'system:trash', 5); UPDATE assets SET asset_type = 'Blueprint' WHERE id = 3;";

// Named-column questions whose answers must not depend on how a library reached the latest version.
const std::vector<std::string> kQuestions = {
    "SELECT id, name, path, uuid, engine_version, indexed_at, asset_count, initial_collection_created, last_seen_at, "
    "last_validated_at, is_accessible, drive_letter, is_deleted, deleted_at, preview_path, is_favorite FROM projects "
    "ORDER BY id",
    "SELECT id, project_id, name, path, asset_type, asset_class, top_level_folder, file_size_kb, uses_plugin_content, "
    "asset_group, preview_path, approx_size_x, approx_size_y, approx_size_z, dependency_paths_json, "
    "dependency_sizes_json, plugin_dependencies_json, type_data_json, created_at, size_bytes, total_size_bytes, "
    "poly_count, mtime, rating, source_rel_path, meta_dir_rel, preview_count, description, folder_structure FROM "
    "assets ORDER BY id",
    "SELECT id, name, tag_type, created_at, deleted FROM tags ORDER BY id",
    "SELECT asset_id, tag_id FROM asset_tags ORDER BY asset_id, tag_id",
    "SELECT id, name, parent_id, order_index, color, icon, type, is_system, created_at, updated_at, cover_path FROM "
    "collections ORDER BY id",
    "SELECT asset_id, collection_id, added_at FROM asset_collections ORDER BY asset_id, collection_id",
    "SELECT rowid, name, tags, description FROM assets_fts ORDER BY rowid",
    "SELECT rowid FROM assets_fts WHERE assets_fts MATCH 'wood' ORDER BY rowid",
    "SELECT rowid FROM assets_fts WHERE assets_fts MATCH 'collections:furniture' ORDER BY rowid",
    "SELECT rowid FROM assets_fts WHERE assets_fts MATCH 'collections:alpha' ORDER BY rowid",
    "SELECT rowid FROM assets_fts WHERE assets_fts MATCH 'outdoor OR stone' ORDER BY rowid",
    "SELECT MAX(version), COUNT(*) > 0 FROM schema_version",
    "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
    "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%' AND name <> "
    "'idx_assets_source_rel_path' ORDER BY name",
    "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name",
    "SELECT name FROM pragma_table_info('assets') ORDER BY name",
    "SELECT name FROM pragma_table_info('projects') ORDER BY name",
    "SELECT id, in_trash FROM assets ORDER BY id",
    "SELECT asset_type, assets, trashed FROM asset_type_counts WHERE assets <> 0 OR trashed <> 0 ORDER BY asset_type",
    "SELECT collection_id, asset_type, assets, trashed FROM collection_type_counts WHERE assets <> 0 OR trashed <> 0 "
    "ORDER BY collection_id, asset_type",
    "SELECT asset_type, assets, trashed FROM filed_type_counts WHERE assets <> 0 OR trashed <> 0 ORDER BY asset_type",
    "SELECT asset_id, content_key, kilobytes, in_trash FROM asset_content_sizes ORDER BY asset_id, content_key",
    "SELECT asset_id FROM content_sizes_stale ORDER BY asset_id",
    "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND (name LIKE 'idx_assets_%by_%' OR name LIKE "
    "'idx_assets_%trash%' OR name = 'idx_trashed_assets') ORDER BY name",
    "SELECT COUNT(*) FROM trash_stamp",
    "SELECT tag_id, assets, trashed FROM tag_asset_counts WHERE assets <> 0 OR trashed <> 0 ORDER BY tag_id",
    "SELECT id, bytes FROM library_size_total",
    "SELECT id, links FROM membership_total",
};

// A tag link whose asset is gone, written with the foreign keys off: it counts for no tag.
constexpr const char* kOrphanTagLink =
    "PRAGMA foreign_keys = OFF; INSERT INTO asset_tags (asset_id, tag_id) SELECT 99, MIN(id) FROM tags; PRAGMA "
    "foreign_keys = ON;";

// An asset with its own package beside its dependency.
constexpr const char* kSourcedSample = "UPDATE assets SET source_rel_path = 'Content/Props/Chair.uasset' WHERE id = 1;";

// Cuts the text at newlines and keeps the lines containing the needle, in order and without their
// newline, so callers can compare whole lines for equality. Empty text gives an empty list.
std::vector<std::string> lines_with(const std::string& text, std::string_view needle) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // On a last line without a newline, end is npos and the length end - start is larger than what
    // remains; substr clips it to the end of the text.
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) out.push_back(line);
    // Must come before start is advanced: npos + 1 wraps to 0, and the loop would begin again at
    // the first line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The stored text of a CREATE statement: SQLite keeps it from the object's name on.
std::string stored_form(std::string_view ddl) {
  std::string s(ddl);
  // The erased phrase is 14 characters long with its trailing space, so "CREATE TABLE IF NOT
  // EXISTS t (x);" becomes "CREATE TABLE t (x)" once the semicolon below is dropped too. Just the
  // first occurrence goes, which leaves the body of the statement alone.
  if (auto p = s.find("IF NOT EXISTS "); p != std::string::npos) s.erase(p, 14);
  // Removes a semicolon only when it is the very last character. The semicolons inside a trigger
  // body stay, as they do in the stored text.
  if (s.ends_with(';')) s.pop_back();
  return s;
}

}  // namespace

// Migrates an empty file and pins down the whole result: the recorded versions, the order of the
// console lines, the index names and the exact text of the search table, the triggers and the
// journal tables. A new migration step has to be reflected in the counts and lists here.
TEST(Migrations, EmptyFileBecomesTheLatestVersionWithEveryStepRecorded) {
  test::TempDir tmp;
  // The capture has to start before test::migrated, since the migration lines checked below are
  // printed during that call.
  testing::internal::CaptureStdout();
  db::Connection conn = test::migrated(tmp / "orlix.db");
  std::string out = testing::internal::GetCapturedStdout();

  // Cells come back as text with a type letter in front: the integer 1 reads "i:1" and a text
  // value starts with "t:".
  auto versions = test::rows(conn, "SELECT version, description FROM schema_version ORDER BY version");
  // A failed size check ends the test here, which keeps the fixed indexes below in range. Versions
  // start at 1, so version n sits at index n - 1: version 14 is versions[13].
  ASSERT_EQ(versions.size(), 36u);
  EXPECT_EQ(versions[0], (std::vector<std::string>{"i:1", "t:Initial schema version"}));
  EXPECT_EQ(versions[13], (std::vector<std::string>{"i:14", "t:Switched to Standard FTS5 for auto-repair capability"}));
  EXPECT_EQ(versions[25], (std::vector<std::string>{"i:26", "t:Created project tags tables"}));
  EXPECT_EQ(versions[26],
            (std::vector<std::string>{"i:27", "t:Added listing sort indexes, the trash flag and asset counts"}));
  EXPECT_EQ(versions[27],
            (std::vector<std::string>{"i:28", "t:Added the type and name listing index, collection and filed counts"}));
  EXPECT_EQ(versions[28], (std::vector<std::string>{"i:29", "t:Added the package sizes of the assets"}));
  EXPECT_EQ(versions[29],
            (std::vector<std::string>{"i:30", "t:Added the type listing indexes of the other sort orders"}));
  EXPECT_EQ(versions[30], (std::vector<std::string>{"i:31", "t:Added the tag counts"}));
  EXPECT_EQ(versions[31], (std::vector<std::string>{"i:32", "t:Added the kept library size"}));
  EXPECT_EQ(versions[32],
            (std::vector<std::string>{"i:33", "t:Added the list of search-index rows left by batch deletes"}));
  EXPECT_EQ(versions[33], (std::vector<std::string>{"i:34", "t:Added the journal of the long changes"}));
  EXPECT_EQ(versions[34],
            (std::vector<std::string>{"i:35", "t:Moved the trash flag after the key in the listing's sort indexes and "
                                              "kept the number of memberships"}));
  EXPECT_EQ(versions[35],
            (std::vector<std::string>{"i:36", "t:Took the trash flag out of the listing's sort indexes and read the "
                                              "trashed assets as a set"}));

  // Lines in order: the version read, the base schema, the first row, then one record per step.
  auto updates = lines_with(out, "Schema version updated to");
  // There are 35 lines for 36 versions because version 1 is announced by its own message, "Initial
  // schema version set to 1".
  ASSERT_EQ(updates.size(), 35u);
  // Step 2 is the first line with this wording, hence the offset: n = 2 reads updates[0] and n =
  // 36 reads updates[34].
  for (int n = 2; n <= 36; ++n)
    EXPECT_EQ(updates[n - 2], fmt::format("[DB Migration] ✅ Schema version updated to {}", n));
  auto first = out.find("[DB Migration] 📊 Current schema version: 0\n");
  auto tables = out.find(
      "[Orlix DB] 📋 Таблиці створено (projects, assets, tags, asset_tags, collections, asset_collections)\n");
  auto flags = out.find("[DB Init] ✅ Cleared system_flags (removed any stuck flags from previous crash)\n");
  auto initial = out.find("[DB Migration] ✅ Initial schema version set to 1\n");
  // The base schema of an empty file already has this column, so step 2 reports it as present
  // instead of adding it.
  auto step2 = out.find("[DB Migration] ✅ Column 'source_rel_path' already exists\n");
  // A missing line gives npos, the largest possible position, which cannot be smaller than the
  // next one. The chain therefore fails by itself if one of the first four is missing, and only
  // the last needs its own check.
  EXPECT_TRUE(first < tables && tables < flags && flags < initial && initial < step2 && step2 != std::string::npos);
  EXPECT_NE(out.find("[DB Migration] ✅ Trigger 'assets_ad' fixed with system_flags check\n"), std::string::npos);

  // Step 2 finds the column in place here and this index is not made, while a library upgraded
  // from version 1 does get it. That is why kQuestions leaves this one name out of its index list.
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_assets_source_rel_path'"), "i:0");
  std::vector<std::string> expected_indexes;
  for (auto ddl : {"idx_projects_uuid",
                   "idx_assets_project_id",
                   "idx_assets_asset_type",
                   "idx_assets_name",
                   "idx_assets_mtime",
                   "idx_assets_size_bytes",
                   "idx_assets_poly_count",
                   "idx_assets_created_at",
                   "idx_assets_rating",
                   "idx_tags_name",
                   "idx_collections_parent_id",
                   "idx_collections_order_index",
                   "idx_asset_collections_asset_id",
                   "idx_asset_collections_collection_id",
                   "idx_asset_tags_tag_id",
                   "idx_asset_tags_asset_id",
                   "idx_projects_last_seen",
                   "idx_projects_drive",
                   "idx_project_sources_project_id",
                   "idx_project_sources_type",
                   "idx_projects_is_deleted",
                   "idx_projects_active",
                   "idx_collections_updated_at",
                   "idx_pcm_collection",
                   "idx_pcm_project",
                   "idx_pta_tag",
                   "idx_pta_project",
                   "idx_assets_by_name",
                   "idx_assets_by_mtime",
                   "idx_assets_by_size",
                   "idx_assets_by_poly_count",
                   "idx_assets_by_created_at",
                   "idx_assets_by_rating",
                   "idx_assets_type_by_name",
                   "idx_assets_type_by_mtime",
                   "idx_assets_type_by_size",
                   "idx_assets_type_by_poly_count",
                   "idx_assets_type_by_created_at",
                   "idx_assets_type_by_rating",
                   "idx_trashed_assets",
                   "idx_asset_content_sizes_key"}) {
    expected_indexes.push_back(std::string("t:") + ddl);
  }
  // SQLite orders the names by their bytes, as std::sort does, and the shared "t:" prefix does not
  // change the order. The list above can thus be written in any order.
  std::sort(expected_indexes.begin(), expected_indexes.end());
  std::vector<std::string> indexes;
  for (auto& r :
       test::rows(conn, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"))
    indexes.push_back(r[0]);
  EXPECT_EQ(indexes, expected_indexes);

  // The stored-content index and its triggers, exactly as written.
  EXPECT_EQ(test::value(conn, "SELECT sql FROM sqlite_master WHERE name = 'assets_fts'"),
            "t:" + stored_form(db::fts::kStoredTable));
  // These names are written out by hand and looked up in sqlite_master, so a trigger created under
  // another name fails as well as one with a different body.
  std::vector<std::pair<std::string, std::string_view>> triggers = {
      {"assets_ai", db::fts::kStoredAssetsAi},
      {"assets_ad", db::fts::kStoredAssetsAd},
      {"assets_au", db::fts::kStoredAssetsAu},
      {"asset_tags_ad", db::fts::kStoredAssetTagsAd},
      {"asset_tags_ai", db::fts::kStoredAssetTagsAi},
      {"asset_collections_ad", db::fts::kStoredAssetCollectionsAd},
      {"asset_collections_ai", db::fts::kStoredAssetCollectionsAi},
      {"collections_au_name", db::fts::kStoredCollectionsAuName},
      {"tags_au_after_deleted_change", db::fts::kStoredTagsAuAfterDeletedChange},
      {"delete_project_collection_cleanup", db::schema::kProjectCollectionCleanupTrigger},
  };
  for (const auto& [name, ddl] : triggers) {
    // Comparing the full text shows whether a step left an earlier body of a trigger in place,
    // which a check for the name alone would miss.
    EXPECT_EQ(test::value(conn, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = '" + name + "'"),
              "t:" + stored_form(ddl))
        << name;
  }
  // Gathers the remaining trigger statements in one list. Their names are not repeated here; the
  // loop below reads each from its own statement.
  std::vector<std::string_view> counting(db::schema::kTrashAndCountTriggers.begin(),
                                         db::schema::kTrashAndCountTriggers.end());
  counting.insert(counting.end(), db::schema::kCollectionCountTriggers.begin(),
                  db::schema::kCollectionCountTriggers.end());
  counting.insert(counting.end(), db::schema::kFiledCountTriggers.begin(), db::schema::kFiledCountTriggers.end());
  counting.insert(counting.end(), db::schema::kContentSizeTriggers.begin(), db::schema::kContentSizeTriggers.end());
  counting.insert(counting.end(), db::schema::kTagCountTriggers.begin(), db::schema::kTagCountTriggers.end());
  counting.insert(counting.end(), db::schema::kLibrarySizeTotalTriggers.begin(),
                  db::schema::kLibrarySizeTotalTriggers.end());
  counting.insert(counting.end(), db::schema::kMembershipTotalTriggers.begin(),
                  db::schema::kMembershipTotalTriggers.end());
  counting.insert(counting.end(), db::schema::kTrashStampTriggers.begin(), db::schema::kTrashStampTriggers.end());
  counting.push_back(db::schema::kFtsGhostIdsTrigger);
  for (auto ddl : counting) {
    // The name runs from position 29 to the next space, so these statements must begin with
    // exactly that phrase and have a space, not a line break, after the name.
    const auto name = ddl.substr(29, ddl.find(' ', 29) - 29);  // after "CREATE TRIGGER IF NOT EXISTS "
    EXPECT_EQ(
        test::value(conn, fmt::format("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = '{}'", name)),
        "t:" + stored_form(ddl))
        << name;
  }
  // The loops above look up only the triggers they list. The total also catches an extra one, such
  // as a trigger that a step should have dropped.
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "i:46");
  for (auto ddl : {db::schema::kLongChanges, db::schema::kLongChangeLinks, db::schema::kLongChangeTags}) {
    const auto name = ddl.substr(27, ddl.find(' ', 27) - 27);  // after "CREATE TABLE IF NOT EXISTS "
    EXPECT_EQ(
        test::value(conn, fmt::format("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '{}'", name)),
        "t:" + stored_form(ddl))
        << name;
  }

  // A second start finds version 36 and runs no step.
  testing::internal::CaptureStdout();
  // Runs on the same open connection with empty services.
  ASSERT_TRUE(db::run_migrations(conn, {}));
  std::string again = testing::internal::GetCapturedStdout();
  EXPECT_NE(again.find("[DB Migration] 📊 Current schema version: 36\n"), std::string::npos);
  EXPECT_EQ(again.find("Schema version updated"), std::string::npos);
  EXPECT_EQ(again.find("Initial schema version"), std::string::npos);
  // Still 36 rows, so the second start recorded no version twice.
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM schema_version"), "i:36");
}

namespace {

// A library of today's shape holding the sample (a trashed asset and package rows among it),
// then taken back to an earlier version by `revert`.
void filled_then_reverted(db::Connection& c, const fs::path& dir, void (*revert)(db::Connection&)) {
  // The caller's connection is replaced by one to a fully migrated library at the same path. The
  // rows go in while all tables and triggers are present, and the schema is taken back last, so
  // the later steps meet data that was kept up to date.
  c = test::migrated(dir / "orlix.db");
  sample::insert_sample_rows(c);
  sample::exec(c, kBackfilledSample);
  sample::exec(c, kTrashedSample);
  sample::exec(c, kSourcedSample);
  // Writes the package rows before the revert. A failure is thrown because a fatal googletest
  // assertion in a helper would only leave the helper, and the test would go on with a half-built
  // library.
  if (auto r = db::mend_content_sizes(c); !r) throw std::runtime_error(r.error());
  revert(c);
}

}  // namespace

// Takes libraries from eleven earlier versions to the latest and expects the same answers as from
// a library created at the latest version with the same sample. When a step changes stored rows on
// purpose, that change belongs in the case's fresh_adjustment; otherwise the two sides differ.
TEST(Migrations, UpgradedLibrariesAnswerLikeAFreshOne) {
  struct Case {
    std::string name;
    // Gets an open connection to dir's orlix.db and must leave it on a library of the case's
    // version. It may fill that connection or assign a new one to the same file.
    std::function<void(db::Connection&, const fs::path& dir)> build;
    std::string fresh_adjustment;  // what the upgrade legitimately adds to the shared sample
    // How many times the upgrade is expected to ask for a project preview. From version 1 it is 3:
    // two projects in step 19 and the one still without a preview in step 20. The other cases
    // start after those steps and expect 0.
    std::size_t preview_lookups;
  };
  const Case cases[] = {
      {"version 1",
       [](db::Connection& c, const fs::path&) {
         // The sample rows are stored in the old shape and left alone, so the structured columns
         // of the result come from the upgrade's own backfill. On the fresh side kBackfilledSample
         // writes the same values by hand.
         sample::create_v1_library(c);
         sample::insert_sample_rows(c);
       },
       // The project with a root collection is marked as having its collections; previews are found.
       "UPDATE projects SET initial_collection_created = 1, preview_path = 'C:\\Projects\\Alpha\\Alpha.uproject.png' "
       "WHERE id = 1;",
       3},
      {"version 21",
       [](db::Connection& c, const fs::path&) {
         sample::create_v21_library(c);
         sample::insert_sample_rows(c);
         // Gives asset 2 a value in the old column, which the upgrade renames to
         // dependency_sizes_json. The backfill would otherwise store {"Other":1} from the asset's
         // text, and the case expects {"Kept":7} to remain.
         sample::exec(c, "UPDATE assets SET dependency_map_json = '{\"Kept\":7}' WHERE id = 2");
       },
       // A stored dependency-size text survives the backfill.
       "UPDATE assets SET dependency_sizes_json = '{\"Kept\":7}' WHERE id = 2;", 0},
      {"version 25",
       [](db::Connection& c, const fs::path& dir) {
         c = test::migrated(dir / "orlix.db");
         sample::insert_sample_rows(c);
         // The backfill lies before version 25 and will not run again for this library, so its
         // result is written directly.
         sample::exec(c, kBackfilledSample);
         // Only the tag tables are dropped and the versions from 26 on forgotten. The indexes,
         // counts and triggers of the later steps are still there, so this case also shows that
         // those steps can run over objects that already exist.
         sample::exec(c,
                      "DROP TABLE project_tag_assignments; DROP TABLE project_tags; DELETE FROM schema_version WHERE "
                      "version >= 26;");
       },
       "", 0},
      // Rows written before the trash flag and the counts existed, one asset trashed and one
      // type changed: the step derives both from the rows.
      {"version 26",
       [](db::Connection& c, const fs::path& dir) {
         c = test::migrated(dir / "orlix.db");
         // Reverting before the inserts is what matters here: the rows are written without the
         // later triggers, so the step has to work out flags and counts from the rows themselves.
         // Inserting first would test something else.
         sample::revert_to_v26(c);
         sample::insert_sample_rows(c);
         sample::exec(c, kBackfilledSample);
         sample::exec(c, kTrashedSample);
       },
       kTrashedSample, 0},
      // Counts and flags kept by the triggers, then the type and name index built over them.
      {"version 27",
       [](db::Connection& c, const fs::path& dir) {
         c = test::migrated(dir / "orlix.db");
         sample::revert_to_v27(c);
         sample::insert_sample_rows(c);
         sample::exec(c, kBackfilledSample);
         sample::exec(c, kTrashedSample);
       },
       kTrashedSample, 0},
      // Package sizes written by the step from rows stored before it, a trashed asset's among them.
      {"version 28",
       [](db::Connection& c, const fs::path& dir) {
         c = test::migrated(dir / "orlix.db");
         sample::revert_to_v28(c);
         sample::insert_sample_rows(c);
         sample::exec(c, kBackfilledSample);
         sample::exec(c, kTrashedSample);
         sample::exec(c, kSourcedSample);
       },
       std::string(kTrashedSample) + kSourcedSample, 0},
      // The kept size's table and triggers added to a library whose package rows are written.
      {"version 31",
       [](db::Connection& c, const fs::path& dir) {
         c = test::migrated(dir / "orlix.db");
         sample::revert_to_v31(c);
         sample::insert_sample_rows(c);
         sample::exec(c, kBackfilledSample);
         sample::exec(c, kTrashedSample);
         sample::exec(c, kSourcedSample);
         if (auto r = db::mend_content_sizes(c); !r) throw std::runtime_error(r.error());
       },
       std::string(kTrashedSample) + kSourcedSample, 0},
      // Tag counts taken from links stored before them: a trashed asset's, and one whose asset is gone.
      {"version 30",
       [](db::Connection& c, const fs::path& dir) {
         c = test::migrated(dir / "orlix.db");
         sample::revert_to_v30(c);
         sample::insert_sample_rows(c);
         sample::exec(c, kBackfilledSample);
         sample::exec(c, kTrashedSample);
         sample::exec(c, kSourcedSample);
         // Package sizes exist at this version: the rows are written as a pass writes them.
         if (auto r = db::mend_content_sizes(c); !r) throw std::runtime_error(r.error());
         // Leaves a link from asset 99, which does not exist, to a real tag. The step counts from
         // stored links while the fresh library counts through its triggers, and both have to
         // leave this link out of the tag's count.
         sample::exec(c, kOrphanTagLink);
       },
       std::string(kTrashedSample) + kSourcedSample + kOrphanTagLink, 0},
      // The twelve sort indexes led by the trash flag, remade with the flag after the key over
      // rows with a trashed asset among them.
      {"version 34",
       [](db::Connection& c, const fs::path& dir) { filled_then_reverted(c, dir, sample::revert_to_v34); },
       std::string(kTrashedSample) + kSourcedSample, 0},
      // The sort indexes remade without the flag, and the set of trashed ids read, over rows with
      // a trashed asset among them.
      {"version 35",
       [](db::Connection& c, const fs::path& dir) { filled_then_reverted(c, dir, sample::revert_to_v35); },
       std::string(kTrashedSample) + kSourcedSample, 0},
      // The type indexes of the numeric orders built over rows, a trashed asset's among them.
      {"version 29",
       [](db::Connection& c, const fs::path& dir) {
         c = test::migrated(dir / "orlix.db");
         sample::revert_to_v29(c);
         sample::insert_sample_rows(c);
         sample::exec(c, kBackfilledSample);
         sample::exec(c, kTrashedSample);
         sample::exec(c, kSourcedSample);
         // Package sizes exist at this version: the rows are written as a pass writes them.
         if (auto r = db::mend_content_sizes(c); !r) throw std::runtime_error(r.error());
       },
       std::string(kTrashedSample) + kSourcedSample, 0},
  };

  test::TempDir fresh_dir;
  // One capture spans all the cases, so the checks after the loop search the combined output of
  // every upgrade.
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::vector<std::string> asked;
    // Opened before the build so that the version 1 and version 21 cases can fill it directly; the
    // other builds replace it.
    db::Connection old = test::open_db(dir / "orlix.db");
    c.build(old, dir.path());
    // The recording services note each project path they are asked about in asked, which gives the
    // number of lookups checked below.
    auto upgraded = db::run_migrations(old, test::recording_services(&asked));
    ASSERT_TRUE(upgraded) << upgraded.error();
    EXPECT_EQ(asked.size(), c.preview_lookups);

    // Clears the previous round's library so that each case is compared with a newly created one.
    // The connection to it was local to that round and is already closed.
    fs::remove_all(fresh_dir / "lib");
    db::Connection fresh = test::migrated(fresh_dir / "lib" / "orlix.db");
    sample::insert_sample_rows(fresh);
    sample::exec(fresh, kBackfilledSample);
    // Has to follow the backfilled values because it may overwrite them: in the version 21 case
    // asset 2 goes from {"Other":1} to {"Kept":7}.
    sample::exec(fresh, c.fresh_adjustment);
    // The fresh library's rows were marked by their writes; the upgraded one's were written by the step.
    ASSERT_TRUE(db::mend_content_sizes(fresh));

    for (const auto& q : kQuestions) {
      // The questions name their columns and fix their order, so a column that an upgrade added at
      // the end of a table compares equal to one created in the middle. The question is printed on
      // a mismatch, along with the case name from the trace.
      EXPECT_EQ(test::rows(old, q), test::rows(fresh, q)) << q;
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  // The version-1 library gained source_rel_path with its index and note; the version-21 one
  // renamed its dependency map and dropped json_data after the backfill.
  EXPECT_NE(
      out.find(
          "[DB Migration] ℹ️ Note: source_rel_path will be NULL for existing assets (will be filled on next index)"),
      std::string::npos);
  EXPECT_NE(out.find("[DB Migration] 🔁 Renaming 'dependency_map_json' -> 'dependency_sizes_json'...\n"),
            std::string::npos);
  // The sample has three assets: the texts of 1 and 2 are parsed and stored, and asset 3's is not
  // JSON and counts as the one error. An error of this kind does not stop the upgrade.
  EXPECT_NE(out.find("[DB Migration] ✅ Backfill complete: scanned=3, updated=2, skipped=0, errors=1\n"),
            std::string::npos);
  EXPECT_NE(out.find("[DB Migration] ✅ Dropped json_data column\n"), std::string::npos);
}

// A library from before the structured columns whose stored text nests 100,000 deep: the
// upgrade counts that row as an error and completes.
TEST(Migrations, ADeeplyNestedStoredTextDoesNotStopTheUpgrade) {
  test::TempDir dir;
  db::Connection conn = test::open_db(dir / "orlix.db");
  sample::create_v21_library(conn);
  sample::insert_sample_rows(conn);
  // The brackets are balanced, so the text is well-formed and its depth is the only thing wrong
  // with it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto st = conn.prepare("UPDATE assets SET json_data = ? WHERE id = 3");
  ASSERT_TRUE(st);
  // Group stands before the nested part, so a reader that stored values as it went would already
  // have a group to write when it reached the depth limit.
  ASSERT_TRUE(st->bind(1, R"j({"Group":"Deep","Stats":)j" + deep + "}").run());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto upgraded = db::run_migrations(conn, {});
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(upgraded) << upgraded.error();
  // Asset 3 counts as an error in the plain sample as well, so these totals alone do not show that
  // the nesting was the cause. The message checked next does.
  EXPECT_NE(out.find("[DB Migration] ✅ Backfill complete: scanned=3, updated=2, skipped=0, errors=1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(err.find("Unable to parse json_data for asset 3: recursion limit exceeded"), std::string::npos) << err;
  EXPECT_EQ(test::value(conn, "SELECT MAX(version) FROM schema_version"),
            fmt::format("i:{}", db::kSchemaVersionLatest));
  // No part of the rejected text was stored, not even the readable Group value.
  EXPECT_EQ(test::value(conn, "SELECT asset_group IS NULL FROM assets WHERE id = 3"), "i:1");
}

// Follows one version 1 library through the steps that the comparison above cannot cover: the
// index that upgraded libraries alone have, and the order in which previews are asked for.
TEST(Migrations, VersionOneGainsTheSourcePathIndexAndPreviewsOncePerProject) {
  test::TempDir dir;
  std::vector<std::string> asked;
  db::Connection conn = test::open_db(dir / "orlix.db");
  sample::create_v1_library(conn);
  sample::insert_sample_rows(conn);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(db::run_migrations(conn, test::recording_services(&asked)));
  std::string out = testing::internal::GetCapturedStdout();
  // Here step 2 really adds the column and makes the index with it; in a library created from an
  // empty file the same query gives 0.
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_assets_source_rel_path'"), "i:1");
  // Step 19 asks for both projects, step 20 only for the one still without a preview.
  EXPECT_EQ(asked, (std::vector<std::string>{"C:\\Projects\\Alpha\\Alpha.uproject", "D:\\Beta\\Beta.uproject",
                                             "D:\\Beta\\Beta.uproject"}));
  // Both lines are searched as one string, so nothing may be printed between them. The recording
  // services find a preview for Alpha and none for Beta, hence 1 of 2.
  EXPECT_NE(
      out.find(
          "[DB Migration] 🔍 Searching previews for 2 projects...\n[DB Migration] ✅ Found previews for 1/2 projects\n"),
      std::string::npos);
}

// Checks that a preview path is stored after normalize_path_for_storage has been applied and that
// bytes which are not valid UTF-8 do not reach the database.
TEST(Migrations, PreviewPathsAreStoredInStorageFormAsValidText) {
  test::TempDir dir;
  db::Connection conn = test::open_db(dir / "orlix.db");
  sample::create_v1_library(conn);
  sample::insert_sample_rows(conn);
  // The finder answers for every project and adds the byte 0xFF, which never occurs in UTF-8. The
  // normalizer swaps the first two characters for "Z:", which makes its effect visible in the
  // stored value.
  db::MigrationServices services{
      .find_project_preview = [](const std::string& p) -> std::optional<std::string> { return p + "\xff.png"; },
      .normalize_path_for_storage = [](const std::string& p) { return "Z:" + p.substr(2); }};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(db::run_migrations(conn, services));
  testing::internal::GetCapturedStdout();
  // Project 2 has the path D:\Beta\Beta.uproject. Its drive becomes Z:, and the stray byte becomes
  // U+FFFD, the replacement character.
  EXPECT_EQ(test::value(conn, "SELECT preview_path FROM projects WHERE id = 2"), "t:Z:\\Beta\\Beta.uproject\uFFFD.png");
}

// Makes step 25 fail halfway and checks that the version, the tables and the transaction state are
// as they were before the step, then removes the cause and expects a second run to finish.
TEST(Migrations, FailedStepLeavesNothingHalfDoneAndTheNextStartResumesThere) {
  test::TempDir dir;
  {
    // This connection lives only in the inner block, so the library is closed and opened again
    // before the run under test, as at a new start.
    db::Connection conn = test::migrated(dir / "orlix.db");
    // A version-24 library holding a table of the name step 25 creates, without the column
    // its index needs.
    sample::exec(conn,
                 "DROP TABLE project_tag_assignments; DROP TABLE project_tags; DROP TABLE project_collection_members; "
                 "DROP TABLE project_user_collections; DELETE FROM schema_version WHERE version > 24; "
                 "CREATE TABLE project_collection_members (project_id INTEGER);");
  }
  db::Connection conn = test::open_db(dir / "orlix.db");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto failed = db::run_migrations(conn, {});
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  // The table already present lets the step get past creating it, and the failure comes at the
  // index on the column it lacks. The message names the step, the action and SQLite's own reason.
  EXPECT_EQ(failed.error(), "Migration v25 failed: Failed to create index: no such column: collection_id");
  EXPECT_NE(err.find("[DB Migration] ❌ Migration v25 failed: Failed to create index: no such column: collection_id\n"),
            std::string::npos);
  // The step's first table was created inside the step and went away with it.
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'project_user_collections'"), "i:0");
  // The version record belongs to the step, so a failed step leaves 24 as the highest and the next
  // run knows where to begin.
  EXPECT_EQ(test::value(conn, "SELECT MAX(version) FROM schema_version"), "i:24");
  // A transaction left open would get in the way of the second run, which uses this same
  // connection.
  EXPECT_FALSE(conn.in_transaction());

  sample::exec(conn, "DROP TABLE project_collection_members");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(db::run_migrations(conn, {}));
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[DB Migration] 📊 Current schema version: 24\n"), std::string::npos);
  // Twelve lines, from 25 to 36: the run starts again with the failed step itself and repeats none
  // before it.
  EXPECT_EQ(lines_with(out, "Schema version updated to"),
            (std::vector<std::string>{
                "[DB Migration] ✅ Schema version updated to 25", "[DB Migration] ✅ Schema version updated to 26",
                "[DB Migration] ✅ Schema version updated to 27", "[DB Migration] ✅ Schema version updated to 28",
                "[DB Migration] ✅ Schema version updated to 29", "[DB Migration] ✅ Schema version updated to 30",
                "[DB Migration] ✅ Schema version updated to 31", "[DB Migration] ✅ Schema version updated to 32",
                "[DB Migration] ✅ Schema version updated to 33", "[DB Migration] ✅ Schema version updated to 34",
                "[DB Migration] ✅ Schema version updated to 35", "[DB Migration] ✅ Schema version updated to 36"}));
}

TEST(Migrations, Step21FailureCarriesItsOwnMessage) {
  test::TempDir dir;
  db::Connection conn = test::migrated(dir / "orlix.db");
  // The index has to go first, because SQLite refuses to drop a column that an index uses. With
  // the versions above 20 forgotten, step 21 runs again and finds no updated_at to index.
  sample::exec(conn, "DROP INDEX idx_collections_updated_at; ALTER TABLE collections DROP COLUMN updated_at; "
                     "DELETE FROM schema_version WHERE version > 20;");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto failed = db::run_migrations(conn, {});
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  // Unlike the step 25 failure, this one has no "Migration v21 failed:" in front, and the next
  // check expects no ❌ line on standard error either.
  EXPECT_EQ(failed.error(), "Failed to create idx_collections_updated_at: no such column: updated_at");
  EXPECT_EQ(err.find("❌"), std::string::npos);
}

// When the version cannot be read and the file holds other tables, the run has to end before it
// writes anything. Treating the library as version 0 would put the base schema into it.
TEST(Migrations, UnreadableVersionOfAPopulatedLibraryStopsTheRun) {
  test::TempDir dir;
  db::Connection conn = test::open_db(dir / "orlix.db");
  // The version table exists but has no version column, so reading it fails, and the extra table
  // with a row makes the file a populated one.
  sample::exec(
      conn,
      "CREATE TABLE schema_version (number INTEGER); CREATE TABLE keep (x TEXT); INSERT INTO keep VALUES ('mine');");
  testing::internal::CaptureStdout();
  auto failed = db::run_migrations(conn, {});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to get schema version: no such column: version");
  // Not even the "Current schema version" line was printed, so the run ended at the read.
  EXPECT_EQ(out, "");
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'projects'"), "i:0");
}

// A disk that fills up before a step commits: the step is undone, and the failure says how much
// more room the library's disk needs, as a failed restore does. Once there is room, the next
// start runs the step.
TEST(Migrations, AStepThatRunsOutOfRoomSaysHowMuchMoreIsNeeded) {
  test::TempDir mount_point;
  // A file system of 96 MB limits the room for this test without touching the machine's own disk.
  // Mounting needs privileges, so the test is skipped where the call fails.
  if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=96m") != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  // Unmounts on every way out of the test, including a failed assertion. Locals are destroyed in
  // reverse order, so the connection below closes first and the temporary directory goes after the
  // unmount. MNT_DETACH lets the unmount succeed even if a file there is still open.
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point.path()};
  const fs::path library = mount_point / "orlix.db";
  {
    db::Connection conn = test::quiet_migrated(library);
    // The journal mode is stored in the database file, so the connection opened later uses the
    // write-ahead log too.
    sample::exec(conn, "PRAGMA journal_mode = WAL");
    // The recursive query counts from 1 to 10,000 and makes one asset for each number.
    // printf('%.100c', 'x') yields 100 letters, so every name is longer than 100 characters and an
    // index over the names alone takes more than 1 MB.
    sample::exec(conn,
                 "INSERT INTO projects (id, name, path, uuid) VALUES (1, 'Game', '/p/G.uproject', 'u1'); "
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) INSERT INTO assets "
                 "(project_id, name, path, asset_type, created_at) SELECT 1, 'Asset ' || i || printf('%.100c', 'x'), "
                 "'/Game/A' || i, 'StaticMesh', i FROM n");
    // Leaves step 36, which remakes the sort indexes, as the one step still to run.
    sample::revert_to_v35(conn);
    // Moves the log's content into the database file and cuts the log to zero length, so the space
    // it took does not blur how much room is left.
    sample::exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // The library is open (its shared-memory index made), and all but a few pages of the disk are
  // taken: far less than the step's new indexes need.
  db::Connection conn = test::open_db(library);
  // SQLite opens its files on first use, so a query is needed here. Without it the shared-memory
  // file would first be created on the full disk, and the failure could come before the step.
  test::value(conn, "SELECT COUNT(*) FROM assets");
  const fs::path filler = mount_point / "filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(1 << 16, 'x');
    const auto left = [&] { return fs::space(mount_point.path()).available; };
    // Writes 64 KiB blocks while more than 320 KiB are free, which leaves between 256 and 320 KiB.
    // A write that fails or writes nothing also ends the loop, so it cannot spin on a full disk.
    while (left() > 256 * 1024 + block.size() && ::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto failed = db::run_migrations(conn, {});
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  const std::string lead = "Migration v36 failed: ";
  EXPECT_TRUE(failed.error().starts_with(lead)) << failed.error();
  // The amount after "about" is not compared, because it depends on how large the step's indexes
  // turn out.
  EXPECT_NE(failed.error().find("database or disk is full (about "), std::string::npos) << failed.error();
  // What the filler leaves is under a third of a megabyte, so it is reported as 0 MB.
  EXPECT_NE(failed.error().find(fmt::format(" MB more are needed on {}, 0 MB are free)", mount_point.path().string())),
            std::string::npos)
      << failed.error();
  EXPECT_NE(err.find("[DB Migration] ❌ " + failed.error()), std::string::npos) << err;
  // The step was undone as a whole: the version is still 35 and, as the next line checks, all
  // 10,000 assets are there.
  EXPECT_EQ(test::value(conn, "SELECT MAX(version) FROM schema_version"), "i:35");
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM assets"), "i:10000");

  // The filler's descriptor was closed above, so removing the file frees its space at once; a file
  // still open would keep it. The same connection is then used again, which also shows that the
  // failure left it usable.
  fs::remove(filler);
  testing::internal::CaptureStdout();
  auto resumed = db::run_migrations(conn, {});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(test::value(conn, "SELECT MAX(version) FROM schema_version"), "i:36");
}
