/*
 * Checks the figures collect_db_stats gathers and what clear_all_data deletes, keeps and undoes on
 * failure. The fixture gives each test its own migrated library, empty until the test inserts the
 * sample rows. Expected DbStats list projects, assets, tags and then project names, and are
 * compared as a whole.
 */
#include <gtest/gtest.h>

#include "db/stats.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;

namespace {

class Stats : public testing::Test {
 protected:
  void SetUp() override { conn_ = test::quiet_migrated(dir_ / "orlix.db"); }

  db::DbStats stats() {
    auto s = db::collect_db_stats(conn_);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : db::DbStats{};
  }

  // Declared before conn_ because members are destroyed in reverse order: the connection closes
  // before the folder object goes.
  test::TempDir dir_;
  db::Connection conn_;
};

}  // namespace

TEST_F(Stats, CountsTheLibrary) {
  EXPECT_EQ(stats(), (db::DbStats{0, 0, 0, {}}));

  sample::insert_sample_rows(conn_);
  sample::exec(conn_, "INSERT INTO collections (id, name, order_index, type, is_system, created_at, updated_at) VALUES "
                      "('system:trash', 'Trash', 0, 'system', 1, 1, 1)");
  // An asset in the trash is not counted; the asset of a project in the project trash is.
  sample::exec(conn_,
               "INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (3, 'system:trash', 1)");
  sample::exec(conn_, "UPDATE projects SET is_deleted = 1 WHERE id = 1");
  // A second project named "Alpha", and one whose name is not text.
  sample::exec(conn_, "INSERT INTO projects (id, name, path, uuid, asset_count) VALUES (3, 'Alpha', '/c', 'u3', 5), "
                      "(4, x'41', '/d', 'u4', 1), (5, 'Idle', '/e', 'u5', 0)");
  sample::exec(conn_, "UPDATE tags SET deleted = 1 WHERE id = 2");
  // Five projects are the sample's two and ids 3 to 5; two assets are the sample's three less the
  // trashed one; tag 2 still counts among the three although marked deleted. The names leave out
  // project 4, whose name is a blob, and Idle, whose asset_count is 0, and keep the second Alpha.
  EXPECT_EQ(stats(), (db::DbStats{5, 2, 3, {"Alpha", "Beta", "Alpha"}}));
}

TEST_F(Stats, AFailedCountIsZeroAndItsCauseIsPrinted) {
  sample::insert_sample_rows(conn_);
  sample::exec(conn_, "ALTER TABLE tags RENAME TO tags_elsewhere");
  testing::internal::CaptureStderr();
  EXPECT_EQ(stats(), (db::DbStats{2, 3, 0, {"Alpha", "Beta"}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Orlix DB] ⚠️ Failed to count tags: no such table: tags\n");

  // Only the project names can fail the call.
  sample::exec(conn_, "ALTER TABLE projects RENAME TO projects_elsewhere");
  // tags is still renamed, so its failed count may print again; the capture keeps that out of the
  // test's own output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(test::outcome(db::collect_db_stats(conn_)), "error: Failed to query projects: no such table: projects");
  testing::internal::GetCapturedStderr();
}

TEST_F(Stats, ClearingKeepsCollectionsAndProjectTagsAndIdsKeepClimbing) {
  sample::insert_sample_rows(conn_);
  sample::exec(conn_, "INSERT INTO project_tags (id, name, created_at) VALUES (1, 'Hero', 1)");
  sample::exec(conn_, "INSERT INTO project_locks (lock_key, locked_at, expires_at) VALUES ('k', 1, 2)");

  testing::internal::CaptureStdout();
  auto cleared = db::clear_all_data(conn_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Orlix DB] 🗑️ БД очищено\n");
  ASSERT_TRUE(cleared) << cleared.error();

  EXPECT_EQ(stats(), (db::DbStats{0, 0, 0, {}}));
  // The root collection of project 1 went with its project; its child collections stay.
  EXPECT_EQ(test::rows(conn_, "SELECT id, parent_id FROM collections ORDER BY id"),
            (test::Rows{{"t:c1", "NULL"}, {"t:c2", "t:c1"}}));
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM asset_collections"), "i:0");
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM assets_fts"), "i:0");
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM project_tags"), "i:1");
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM project_locks"), "i:1");

  sample::exec(conn_, "INSERT INTO projects (name, path, uuid) VALUES ('New', '/n', 'un')");
  sample::exec(
      conn_,
      "INSERT INTO assets (project_id, name, path, asset_type, created_at) VALUES (last_insert_rowid(), 'A', '/a', 'T', 0)");
  sample::exec(conn_, "INSERT INTO tags (name, tag_type, created_at) VALUES ('t', 'user', 0)");
  // The sample's highest ids were 2, 3 and 3, so the new rows get 3, 4 and 4. Plain SQLite rowids
  // would start again at 1 in an emptied table, and an id kept from before the clearing could then
  // name a new row.
  EXPECT_EQ(
      test::rows(conn_,
                 "SELECT (SELECT MAX(id) FROM projects), (SELECT MAX(id) FROM assets), (SELECT MAX(id) FROM tags)"),
      (test::Rows{{"i:3", "i:4", "i:4"}}));
}

TEST_F(Stats, AFailedClearLeavesTheLibraryAsItWas) {
  sample::insert_sample_rows(conn_);
  // RAISE(ABORT) undoes only the statement that hit it, so rows deleted by earlier statements come
  // back only if the whole clearing is rolled back.
  sample::exec(conn_, "CREATE TRIGGER keep_tags BEFORE DELETE ON tags BEGIN SELECT RAISE(ABORT, 'tags are kept'); END");
  const db::DbStats before = stats();
  // DbStats has no figure for these links, so they are counted separately.
  const std::string links = test::value(conn_, "SELECT COUNT(*) FROM asset_tags");

  testing::internal::CaptureStdout();
  auto cleared = db::clear_all_data(conn_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(test::outcome(cleared), "error: Failed to clear tags: tags are kept");
  // A transaction left open here would make the next BEGIN on this connection fail.
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(stats(), before);
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM asset_tags"), links);
}
