#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/changes.hpp"
#include "db/connection_setup.hpp"
#include "db/content_sizes.hpp"
#include "db/elapsed.hpp"
#include "db/fts.hpp"
#include "db/fts_legacy.hpp"
#include "db/fts_recovery.hpp"
#include "db/janitor.hpp"
#include "db/pool.hpp"
#include "db/recounts.hpp"
#include "db/schema.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;

namespace {

class Janitor : public testing::Test {
 protected:
  void SetUp() override {
    conn_ = test::quiet_migrated(dir_ / "orlix.db");
    sample::insert_sample_rows(conn_);
  }

  // Runs the janitor and keeps what it printed.
  std::expected<db::CleanupReport, std::string> run() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = db::run_db_janitor(conn_);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return r;
  }

  bool printed(const std::string& line) const { return out_.find(line + "\n") != std::string::npos; }

  // Rows of the index that have no asset, written straight into the index.
  void add_ghosts(int count) {
    sample::exec(conn_, "BEGIN");
    for (int i = 0; i < count; ++i) {
      sample::exec(conn_, fmt::format("INSERT INTO assets_fts (rowid, name, tags, collections, description) VALUES "
                                      "({}, 'Ghost', '', '', '')",
                                      1000 + i));
    }
    sample::exec(conn_, "COMMIT");
  }

  std::string ghost_count() {
    return test::value(conn_, "SELECT COUNT(*) FROM assets_fts WHERE rowid NOT IN (SELECT id FROM assets)");
  }

  test::TempDir dir_;
  db::Connection conn_;
  std::string out_, err_;
};

db::CleanupReport report(std::uint64_t tags, std::uint64_t links, std::uint64_t collections, std::uint64_t ghosts,
                         std::uint64_t missing) {
  return {tags, links, collections, ghosts, missing, tags + links + collections + ghosts + missing};
}

}  // namespace

TEST_F(Janitor, AConsistentLibraryIsLeftAlone) {
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, report(0, 0, 0, 0, 0));
  EXPECT_TRUE(out_.starts_with("[DB Janitor] 🧹 Starting database cleanup...\n"
                               "[DB Janitor] ✅ Database is clean. No orphaned records found. ("))
      << out_;
  EXPECT_TRUE(out_.ends_with(")\n")) << out_;
  EXPECT_EQ(err_, "");
}

TEST_F(Janitor, RemovesOrphanedLinksAndEmptyProjectCollections) {
  sample::exec(conn_, "PRAGMA foreign_keys = OFF");
  sample::exec(conn_, "INSERT INTO asset_tags (asset_id, tag_id) VALUES (50, 1)");
  // One link whose asset is gone, one whose collection is gone (its asset exists).
  sample::exec(conn_, "INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (50, 'c1', 1), "
                      "(2, 'gone', 1)");
  sample::exec(conn_, "PRAGMA foreign_keys = ON");
  sample::exec(conn_,
               "INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) "
               "VALUES "
               // An empty chain under the root of project 2, whose project still exists: all three go.
               "('project-2', 'Beta', NULL, 0, 'project', 0, 1, 1), ('p2a', 'A', 'project-2', 0, 'user', 0, 1, 1), "
               "('p2b', 'B', 'p2a', 0, 'user', 0, 1, 1), "
               // A chain whose leaf holds an asset stays whole.
               "('project-9', 'Nine', NULL, 0, 'project', 0, 1, 1), ('p9a', 'A', 'project-9', 0, 'user', 0, 1, 1), "
               "('PROJECT-7', 'Seven', NULL, 0, 'project', 0, 1, 1), "
               // Outside every project tree, and the system collections.
               "('u1', 'Empty user', NULL, 0, 'user', 0, 1, 1), "
               "('system:favorites', 'Favorites', NULL, 0, 'system', 1, 1, 1), "
               "('system:trash', 'Trash', NULL, 0, 'system', 1, 1, 1)");
  sample::exec(conn_, "INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (3, 'p9a', 1)");

  auto r = run();
  ASSERT_TRUE(r) << r.error();
  // "PROJECT-7" matches the case-blind LIKE and is an empty root as well.
  EXPECT_EQ(*r, report(1, 2, 4, 0, 0));
  EXPECT_TRUE(printed("[DB Janitor] 🏷️ Removed 1 orphaned tag links")) << out_;
  EXPECT_TRUE(printed("[DB Janitor] 🔗 Removed 2 orphaned collection links")) << out_;
  EXPECT_TRUE(printed("[DB Janitor] 📁 Removed 4 empty project collections")) << out_;
  EXPECT_NE(out_.find("[DB Janitor] ✅ Cleanup complete in "), std::string::npos) << out_;
  EXPECT_NE(out_.find(". Total records processed: 7\n"), std::string::npos) << out_;
  EXPECT_EQ(test::rows(conn_, "SELECT id FROM collections ORDER BY id"), (test::Rows{{"t:c1"},
                                                                                     {"t:c2"},
                                                                                     {"t:p9a"},
                                                                                     {"t:project-1"},
                                                                                     {"t:project-9"},
                                                                                     {"t:system:favorites"},
                                                                                     {"t:system:trash"},
                                                                                     {"t:u1"}}));
  EXPECT_EQ(run()->total, 0u);
}

// Trash flags and per-type, per-collection, filed and per-tag counts that drifted from the rows
// (a trash link written with its triggers silenced, counts overwritten) are mended from the
// rows, and a second run finds nothing to mend.
TEST_F(Janitor, MendsTrashFlagsAndCountsThatDrifted) {
  const char* counts = "SELECT asset_type, assets, trashed FROM asset_type_counts WHERE assets <> 0 OR trashed <> 0 "
                       "ORDER BY asset_type";
  const char* collection_counts = "SELECT collection_id, asset_type, assets, trashed FROM collection_type_counts "
                                  "WHERE assets <> 0 OR trashed <> 0 ORDER BY collection_id, asset_type";
  const char* filed_counts = "SELECT asset_type, assets, trashed FROM filed_type_counts WHERE assets <> 0 OR "
                             "trashed <> 0 ORDER BY asset_type";
  sample::exec(conn_,
               "INSERT OR IGNORE INTO collections (id, name, order_index, type, is_system, created_at, updated_at) "
               "VALUES ('system:trash', 'Trash', 1, 'system', 1, 0, 0); "
               "INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (3, 'system:trash', 1)");
  const test::Rows kept = test::rows(conn_, counts);
  EXPECT_EQ(kept, (test::Rows{{"t:Material", "i:1", "i:1"}, {"t:StaticMesh", "i:2", "i:0"}}));
  const test::Rows kept_collections = test::rows(conn_, collection_counts);
  EXPECT_EQ(kept_collections, (test::Rows{{"t:c1", "t:StaticMesh", "i:2", "i:0"},
                                          {"t:c2", "t:Material", "i:1", "i:1"},
                                          {"t:project-1", "t:StaticMesh", "i:1", "i:0"}}));
  const test::Rows kept_filed = test::rows(conn_, filed_counts);
  EXPECT_EQ(kept_filed, (test::Rows{{"t:Material", "i:1", "i:1"}, {"t:StaticMesh", "i:2", "i:0"}}));
  const char* tag_counts = "SELECT tag_id, assets, trashed FROM tag_asset_counts WHERE assets <> 0 OR trashed <> 0 "
                           "ORDER BY tag_id";
  const test::Rows kept_tags = test::rows(conn_, tag_counts);
  EXPECT_EQ(kept_tags, (test::Rows{{"i:1", "i:2", "i:0"}, {"i:2", "i:1", "i:1"}, {"i:3", "i:1", "i:0"}}));
  const std::string links = test::value(conn_, "SELECT COUNT(*) FROM asset_collections");
  EXPECT_EQ(test::value(conn_, "SELECT links FROM membership_total"), links);

  // A flag set without a link, a link whose flag was cleared behind its trigger's back, and
  // counts of a type that has no asset or wrong figures for one that has.
  sample::exec(conn_, "UPDATE assets SET in_trash = 1 WHERE id = 1; UPDATE assets SET in_trash = 0 WHERE id = 3; "
                      "UPDATE asset_type_counts SET assets = 7, trashed = 3 WHERE asset_type = 'StaticMesh'; "
                      "INSERT INTO asset_type_counts (asset_type, assets, trashed) VALUES ('Ghost', 2, 0); "
                      "UPDATE collection_type_counts SET assets = 9 WHERE collection_id = 'c1'; "
                      "INSERT INTO collection_type_counts (collection_id, asset_type, assets, trashed) VALUES ('gone', "
                      "'Material', 0, 1); UPDATE filed_type_counts SET assets = 5 WHERE asset_type = 'StaticMesh'; "
                      "UPDATE tag_asset_counts SET assets = 5 WHERE tag_id = 1; INSERT INTO tag_asset_counts (tag_id, "
                      "assets, trashed) VALUES (42, 1, 0); UPDATE membership_total SET links = links + 3");
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(printed("[DB Janitor] 🗑️ Mended 2 trash flags")) << out_;
  EXPECT_TRUE(printed("[DB Janitor] 🔢 Asset counts differ for 2 types - counting afresh")) << out_;
  EXPECT_EQ(test::rows(conn_, "SELECT id, in_trash FROM assets ORDER BY id"),
            (test::Rows{{"i:1", "i:0"}, {"i:2", "i:0"}, {"i:3", "i:1"}}));
  EXPECT_TRUE(printed("[DB Janitor] 🔢 Collection counts differ for 2 collections - counting afresh")) << out_;
  EXPECT_EQ(test::rows(conn_, counts), kept);
  EXPECT_TRUE(printed("[DB Janitor] 🔢 Filed asset counts differ for 1 types - counting afresh")) << out_;
  EXPECT_EQ(test::rows(conn_, collection_counts), kept_collections);
  EXPECT_EQ(test::rows(conn_, filed_counts), kept_filed);
  EXPECT_TRUE(printed("[DB Janitor] 🔢 Tag counts differ for 2 tags - counting afresh")) << out_;
  EXPECT_EQ(test::rows(conn_, tag_counts), kept_tags);
  EXPECT_TRUE(printed("[DB Janitor] 🔢 The number of memberships differs - counting afresh")) << out_;
  EXPECT_EQ(test::value(conn_, "SELECT links FROM membership_total"), links);

  run();
  EXPECT_EQ(out_.find("Mended"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("counting afresh"), std::string::npos) << out_;
}

// The collections' counts are compared and counted afresh collection by collection; each
// damage finds the collections the set-wise comparison of every row finds, and the recount
// leaves the rows the links answer.
TEST_F(Janitor, FindsAndMendsCollectionCountsAsTheRowsHaveThem) {
  // A link whose asset is gone counts nothing: written behind the foreign keys' back.
  sample::exec(conn_, "PRAGMA foreign_keys = OFF; INSERT INTO asset_collections (asset_id, collection_id, added_at) "
                      "VALUES (99, 'c2', 9); PRAGMA foreign_keys = ON");
  const std::string truth(db::schema::kCollectionTypeCountsTruth);
  const std::string set_wise = fmt::format(
      "SELECT COUNT(DISTINCT collection_id) FROM (SELECT * FROM (SELECT * FROM ({0}) EXCEPT SELECT collection_id, "
      "asset_type, assets, trashed FROM collection_type_counts) UNION ALL SELECT * FROM (SELECT collection_id, "
      "asset_type, assets, trashed FROM collection_type_counts WHERE assets <> 0 OR trashed <> 0 EXCEPT SELECT * "
      "FROM ({0})))",
      truth);
  const struct {
    const char* damage;
    std::uint64_t collections;
  } cases[] = {
      {"SELECT 1", 0},
      {"UPDATE collection_type_counts SET assets = 3 WHERE collection_id = 'c1'", 1},
      {"UPDATE collection_type_counts SET trashed = 1 WHERE collection_id = 'project-1'", 1},
      {"DELETE FROM collection_type_counts WHERE collection_id = 'c2'", 1},
      {"INSERT INTO collection_type_counts VALUES ('c1', 'Material', 0, 0)", 0},
      {"INSERT INTO collection_type_counts VALUES ('c1', 'Material', 1, 0)", 1},
      {"INSERT INTO collection_type_counts VALUES ('gone', 'Material', 0, 1)", 1},
      {"INSERT INTO collection_type_counts VALUES ('system:trash', 'Material', 1, 1)", 1},
      {"UPDATE collection_type_counts SET assets = 'two' WHERE collection_id = 'c1'", 1},
      {"UPDATE collection_type_counts SET assets = 0, trashed = 0 WHERE collection_id = 'c2'", 1},
      {"DELETE FROM collection_type_counts", 3},
      {"UPDATE collection_type_counts SET assets = assets + 1", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    sample::exec(conn_, "BEGIN");
    sample::exec(conn_, c.damage);
    EXPECT_EQ(test::value(conn_, set_wise), "i:" + std::to_string(c.collections));
    auto drift = db::collection_count_drift(conn_);
    ASSERT_TRUE(drift) << drift.error();
    EXPECT_EQ(*drift, c.collections);
    auto recounted = db::recount_collection_types(conn_);
    ASSERT_TRUE(recounted) << recounted.error();
    EXPECT_EQ(test::rows(conn_, "SELECT * FROM collection_type_counts ORDER BY 1, 2"),
              test::rows(conn_, truth + " ORDER BY 1, 2"));
    EXPECT_EQ(db::collection_count_drift(conn_), 0u);
    sample::exec(conn_, "ROLLBACK");
  }
}

TEST_F(Janitor, RewritesPackageSizesThatDrifted) {
  const char* package_rows =
      "SELECT asset_id, content_key, kilobytes, in_trash FROM asset_content_sizes ORDER BY asset_id, content_key";
  sample::exec(conn_, "UPDATE assets SET source_rel_path = 'Props/A' || id || '.uasset', size_bytes = 2048 * id, "
                      "dependency_sizes_json = '{\"/Game/Shared/M\":' || id || '.5}'");
  ASSERT_TRUE(db::mend_content_sizes(conn_));
  const test::Rows written = test::rows(conn_, package_rows);
  ASSERT_EQ(written.size(), 6u);
  EXPECT_EQ(written[0], (std::vector<std::string>{"i:1", "t:/Game/Props/A1", "r:2", "i:0"}));

  // Rows of an asset that is gone, a trash flag that is not its asset's, and an asset whose rows
  // went behind its triggers' back.
  sample::exec(conn_,
               "INSERT INTO asset_content_sizes (asset_id, content_key, kilobytes, in_trash) VALUES (99, '/Game/Gone', "
               "5, 0); UPDATE asset_content_sizes SET in_trash = 1 WHERE asset_id = 1; DELETE FROM "
               "asset_content_sizes WHERE asset_id = 2");
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(printed("[DB Janitor] 📦 Package sizes differ for 3 assets - writing them afresh")) << out_;
  EXPECT_EQ(test::rows(conn_, package_rows), written);
  EXPECT_EQ(test::rows(conn_, "SELECT COUNT(*) FROM content_sizes_stale"), (test::Rows{{"i:0"}}));

  run();
  EXPECT_EQ(out_.find("Package sizes"), std::string::npos) << out_;

  // A kept size total changed behind its triggers' back is dropped; the next sum is the truth.
  const auto truth = db::library_unique_size(conn_);
  ASSERT_TRUE(truth) << truth.error();
  sample::exec(conn_, "UPDATE library_size_total SET bytes = bytes + 1");
  ASSERT_EQ(db::library_unique_size(conn_), *truth + 1);
  run();
  EXPECT_EQ(db::library_unique_size(conn_), truth);
}

// Up to 100 ghost rows go one by one; from 101 on the whole index is rebuilt after the
// commit. Assets missing from the index are added either way.
class GhostThreshold : public Janitor, public testing::WithParamInterface<int> {};

TEST_P(GhostThreshold, DeletesInPlaceOrRebuilds) {
  const int ghosts = GetParam();
  add_ghosts(ghosts);
  sample::exec(conn_, "DELETE FROM assets_fts WHERE rowid = 2");

  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, report(0, 0, 0, ghosts, 1));
  EXPECT_TRUE(printed("[DB Janitor] 🔍 Found 1 assets missing from FTS index")) << out_;
  EXPECT_TRUE(printed("[DB Janitor] ✅ Added 1 missing FTS records")) << out_;
  const bool rebuilt = ghosts > 100;
  EXPECT_EQ(printed(fmt::format("[DB Janitor] 👻 Removed {} FTS ghost records", ghosts)), !rebuilt) << out_;
  EXPECT_EQ(printed(fmt::format("[DB Janitor] 👻 Found {} FTS ghosts - will recreate index", ghosts)), rebuilt) << out_;
  EXPECT_EQ(printed("[DB Janitor] 🏗️ Recreating FTS index due to high ghost count..."), rebuilt) << out_;
  EXPECT_EQ(printed("[DB Janitor] ✅ FTS index recreated with 3 assets"), rebuilt) << out_;
  EXPECT_EQ(ghost_count(), "i:0");
  EXPECT_EQ(test::rows(conn_, "SELECT rowid FROM assets_fts WHERE assets_fts MATCH 'table'"), (test::Rows{{"i:2"}}));
  EXPECT_EQ(err_, "");
}

INSTANTIATE_TEST_SUITE_P(Counts, GhostThreshold, testing::Values(1, 100, 101));

// A run that could not finish a repair it found needed says so, whatever else it finished after
// it: the start then counts it as no whole clean-up, and the next start runs one again.
TEST_F(Janitor, ARepairLeftUndoneIsSaidEvenWhenTheRebuildAfterItSucceeds) {
  // What the sample's rows leave for a clean-up (their package sizes) first.
  ASSERT_TRUE(run());
  for (const int ghosts : {0, static_cast<int>(db::kMaxGhostsDeletedInPlace) + 1}) {
    SCOPED_TRACE(ghosts);
    add_ghosts(ghosts);
    // The kept size is dropped after the commit of a run that mended nothing; here it cannot be.
    sample::exec(conn_, "INSERT INTO library_size_total (id, bytes) VALUES (1, 42); CREATE TRIGGER keep_total "
                        "BEFORE DELETE ON library_size_total BEGIN SELECT RAISE(FAIL, 'kept'); END");
    auto r = run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->left_undone) << out_ << err_;
    EXPECT_NE(err_.find("[DB Janitor] ⚠️ The kept size could not be dropped"), std::string::npos) << err_;
    EXPECT_EQ(printed("[DB Janitor] ✅ FTS index recreated with 3 assets"), ghosts > 0) << out_;
    sample::exec(conn_, "DROP TRIGGER keep_total");
    auto again = run();
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->left_undone) << out_ << err_;
  }
}

// On a pooled connection, whose temporary storage is in memory, a run over the whole library and
// the index's rebuild keep theirs in files while they run, and give the connection back as it was.
TEST_F(Janitor, KeepsItsTemporaryStorageInFilesWhileItRuns) {
  ASSERT_TRUE(db::init_pooled_connection(conn_));
  // What the storage is while the run repairs: the kept size is dropped inside its transaction.
  sample::exec(conn_, "CREATE TABLE seen (store); CREATE TRIGGER seen_ad AFTER DELETE ON library_size_total BEGIN "
                      "INSERT INTO seen SELECT * FROM pragma_temp_store; END; "
                      "INSERT INTO library_size_total (id, bytes) VALUES (1, 10)");
  add_ghosts(static_cast<int>(db::kMaxGhostsDeletedInPlace) + 1);
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(printed("[DB Janitor] ✅ FTS index recreated with 3 assets")) << out_;
  EXPECT_EQ(test::rows(conn_, "SELECT store FROM seen"), (test::Rows{{"i:1"}}));
  EXPECT_EQ(test::value(conn_, "PRAGMA temp_store"), "i:2");
  // The rebuild alone.
  ASSERT_TRUE(db::recreate_fts_index(conn_));
  EXPECT_EQ(test::value(conn_, "PRAGMA temp_store"), "i:2");
  // Inside a transaction nothing changes, and nothing is set back.
  sample::exec(conn_, "BEGIN");
  { db::TempOnDisk temp(conn_); }
  EXPECT_EQ(test::value(conn_, "PRAGMA temp_store"), "i:2");
  sample::exec(conn_, "ROLLBACK");
  // A connection holding temporary objects of its own keeps them, and its storage with them: the
  // change would drop them.
  sample::exec(conn_, "CREATE TEMP TABLE mine (x); INSERT INTO mine VALUES (1); CREATE TEMP TRIGGER mine_ad AFTER "
                      "DELETE ON main.assets BEGIN INSERT INTO mine VALUES (OLD.id); END");
  {
    db::TempOnDisk temp(conn_);
    EXPECT_EQ(test::value(conn_, "PRAGMA temp_store"), "i:2");
  }
  ASSERT_TRUE(db::recreate_fts_index(conn_));
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM temp.sqlite_master"), "i:2");
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM mine"), "i:1");
}

TEST_F(Janitor, AFailureRollsBackEveryRepairOfTheRun) {
  // An index that refuses every row the missing-asset insert writes.
  std::string drop;
  for (auto name : db::fts::kTriggerNames) drop += fmt::format("DROP TRIGGER {}; ", name);
  sample::exec(conn_, drop + "DROP TABLE assets_fts; CREATE TABLE assets_fts (name, tags, collections, description "
                             "CHECK (description IS NULL));");
  sample::exec(conn_, "PRAGMA foreign_keys = OFF; INSERT INTO asset_tags (asset_id, tag_id) VALUES (50, 1); "
                      "PRAGMA foreign_keys = ON;");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to add missing FTS records: CHECK constraint failed: description IS NULL");
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM asset_tags WHERE asset_id = 50"), "i:1");

  sample::exec(conn_, "BEGIN");
  r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to start cleanup transaction: cannot start a transaction within a transaction");
  sample::exec(conn_, "ROLLBACK");
}

TEST_F(Janitor, ConvertsAContentlessIndexOnce) {
  // The form an earlier recovery left: rows cannot be taken out by id.
  std::string sql;
  for (auto name : db::fts::kTriggerNames) sql += fmt::format("DROP TRIGGER {}; ", name);
  sql += "DROP TABLE assets_fts; " + std::string(db::fts::legacy::kContentlessTable) + "; " +
         std::string(db::fts::kPopulate) + "; ";
  for (const auto& trigger : db::fts::legacy::contentless_triggers()) sql += trigger + " ";
  sample::exec(conn_, sql);
  sample::exec(conn_,
               "INSERT INTO assets_fts (rowid, name, tags, collections, description) VALUES (99, 'Ghost', '', '', '')");

  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, report(0, 0, 0, 1, 0));
  EXPECT_TRUE(printed("[DB Janitor] 👻 Found 1 FTS ghosts - will recreate index")) << out_;
  EXPECT_TRUE(printed("[DB Janitor] 🏗️ Recreating FTS index in the stored-content form...")) << out_;
  EXPECT_FALSE(db::fts_is_contentless(conn_));
  EXPECT_EQ(ghost_count(), "i:0");

  ASSERT_TRUE(run());
  EXPECT_EQ(out_.find("Recreating"), std::string::npos) << out_;
  sample::exec(conn_, "DELETE FROM assets WHERE id = 1");
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM assets_fts"), "i:2");
}

// What a run commits, as the stop's decision to copy the library sees it: a run that mends
// nothing is no change (what it drops of the kept size is bookkeeping), one that mends anything
// is. Before each run the library is settled by a run of its own and then written on the same
// connection, as the window's writes come before a clean-up on a pooled one.
TEST_F(Janitor, ARunCountsAChangeOnlyWhenItMendsSomething) {
  struct Case {
    std::string name;
    std::string setup;
    db::CommittedWrites expected;
    std::uint64_t total;  // the run's report
  };
  const Case cases[] = {
      {"a sound library", "", {0, 0}, 0},
      {"a sound library after an asset was renamed on the connection",
       "UPDATE assets SET name = name || ' x'",
       {0, 0},
       0},
      {"a kept size total", "INSERT INTO library_size_total (id, bytes) VALUES (1, 42)", {0, 1}, 0},
      {"a missing search row", "DELETE FROM assets_fts WHERE rowid = 2", {1, 0}, 1},
      {"a count off", "UPDATE asset_type_counts SET assets = assets + 5 WHERE asset_type = 'StaticMesh'", {1, 0}, 0},
      {"an orphaned tag link",
       "PRAGMA foreign_keys = OFF; INSERT INTO asset_tags (asset_id, tag_id) VALUES (50, 1); PRAGMA foreign_keys = ON",
       {1, 0},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    conn_ = test::quiet_migrated(dir / "orlix.db");
    sample::insert_sample_rows(conn_);
    ASSERT_TRUE(run());
    if (!c.setup.empty()) sample::exec(conn_, c.setup);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "orlix.db").c_str(), &st), 0);
    const db::CommittedWrites before = db::committed_to(st.st_dev, st.st_ino);
    auto r = run();
    ASSERT_TRUE(r) << r.error();
    const db::CommittedWrites after = db::committed_to(st.st_dev, st.st_ino);
    EXPECT_EQ(after.changes - before.changes, c.expected.changes) << out_;
    EXPECT_EQ(after.bookkeeping - before.bookkeeping, c.expected.bookkeeping) << out_;
    EXPECT_EQ(r->total, c.total) << out_;
    // Mended, the library is sound: the next run finds nothing and commits nothing.
    const db::CommittedWrites settled = db::committed_to(st.st_dev, st.st_ino);
    r = run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->total, 0u) << out_;
    EXPECT_EQ(db::committed_to(st.st_dev, st.st_ino), settled) << out_;
    conn_.close();
  }
}

TEST(StartupCleanup, WaitsThenCleansTheLibraryAndRemovesExpiredLocks) {
  test::TempDir dir;
  {
    db::Connection conn = test::quiet_migrated(dir / "orlix.db");
    sample::insert_sample_rows(conn);
    sample::exec(conn, "PRAGMA foreign_keys = OFF; INSERT INTO asset_tags (asset_id, tag_id) VALUES (50, 1);");
    sample::exec(conn, "INSERT INTO project_locks (lock_key, locked_at, locked_by, expires_at) VALUES "
                       "('old', 1, '7', 2), ('live', 1, '7', 9223372036854775807)");
  }
  auto pool = db::DbPool::create(dir / "orlix.db", {.max_size = 1});
  ASSERT_TRUE(pool) << pool.error();

  const auto delay = std::chrono::milliseconds(300);
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] { db::startup_cleanup(*pool, delay); });
  worker.join();
  const auto took = std::chrono::steady_clock::now() - start;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GE(took, delay);
  EXPECT_NE(out.find("[Orlix] 🧹 Startup cleanup: tags=1, links=0, collections=0, fts_ghosts=0, fts_missing=0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[ProjectLock] 🧹 Cleaned up 1 expired locks\n"), std::string::npos) << out;

  auto lease = (*pool)->get();
  ASSERT_TRUE(lease);
  EXPECT_EQ(test::rows(**lease, "SELECT lock_key FROM project_locks"), (test::Rows{{"t:live"}}));
  EXPECT_EQ(test::value(**lease, "SELECT COUNT(*) FROM asset_tags WHERE asset_id = 50"), "i:0");
}

TEST(StartupCleanup, ACleanLibraryPrintsNoSummaryAndABusyPoolSkipsEverything) {
  test::TempDir dir;
  { test::quiet_migrated(dir / "orlix.db"); }
  auto pool = db::DbPool::create(dir / "orlix.db",
                                 {.max_size = 1, .connection_timeout = std::chrono::milliseconds(100)});
  ASSERT_TRUE(pool) << pool.error();

  testing::internal::CaptureStdout();
  db::startup_cleanup(*pool, std::chrono::milliseconds(0));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Database is clean"), std::string::npos) << out;
  EXPECT_EQ(out.find("[Orlix] 🧹 Startup cleanup"), std::string::npos) << out;

  auto held = (*pool)->get();
  ASSERT_TRUE(held);
  testing::internal::CaptureStdout();
  db::startup_cleanup(*pool, std::chrono::milliseconds(0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ElapsedTime, IsWrittenInTheLargestUnitWithoutTrailingZeros) {
  using std::chrono::nanoseconds;
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0ns"},
      {999, "999ns"},
      {850'000, "850µs"},
      {1'500, "1.5µs"},
      {12'345'600, "12.3456ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {61'000'000'001, "61.000000001s"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(db::format_elapsed(nanoseconds(ns)), text) << ns;
}
