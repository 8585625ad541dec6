// The set of trashed ids the listing's walks test entries against: every statement reads the set
// of its own snapshot, whichever connection changed the trash and whether or not that change
// committed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "db/connection.hpp"
#include "db/janitor.hpp"
#include "db/trash_set.hpp"
#include "db_test_util.hpp"
#include "library.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

namespace orlix {
namespace {

// The trashed ids as the set answers them, and as the flag column has them.
std::string trashed(db::Connection& conn) {
  return test::value(conn, fmt::format("SELECT COALESCE(GROUP_CONCAT(id), '') FROM (SELECT id FROM assets WHERE {} = 1 "
                                       "ORDER BY id)",
                                       db::in_trash_sql("id")));
}
std::string flagged(db::Connection& conn) {
  return test::value(conn, "SELECT COALESCE(GROUP_CONCAT(id), '') FROM (SELECT id FROM assets WHERE in_trash <> 0 "
                           "ORDER BY id)");
}

struct TrashSetTest : ::testing::Test {
  test::TempDir dir;
  db::Connection a = test::quiet_migrated(dir / "orlix.db");
  db::Connection b = test::open_db(dir / "orlix.db");
  void SetUp() override {
    sample::insert_sample_rows(a);
    sample::exec(a, "PRAGMA journal_mode = WAL");
  }
};

TEST_F(TrashSetTest, EachStatementSeesTheTrashOfItsOwnSnapshot) {
  EXPECT_EQ(trashed(a), "t:");
  EXPECT_EQ(trashed(b), "t:");

  // Committed by one connection: the other's next statement reads the new set.
  sample::exec(a, "UPDATE assets SET in_trash = 1 WHERE id IN (1, 3)");
  EXPECT_EQ(trashed(b), "t:1,3");
  EXPECT_EQ(trashed(a), "t:1,3");

  // Not yet committed: the writer sees its change, the other connection does not, and after a
  // rollback neither does the writer, even though both held a set of that change's stamp.
  sample::exec(a, "BEGIN IMMEDIATE; UPDATE assets SET in_trash = 0 WHERE id = 1; UPDATE assets SET in_trash = 1 "
                  "WHERE id = 2");
  EXPECT_EQ(trashed(a), "t:2,3");
  EXPECT_EQ(trashed(b), "t:1,3");
  sample::exec(a, "ROLLBACK");
  EXPECT_EQ(trashed(a), "t:1,3");

  // A reader that began before a commit keeps its snapshot's set until its transaction ends.
  sample::exec(b, "BEGIN");
  EXPECT_EQ(trashed(b), "t:1,3");
  sample::exec(a, "UPDATE assets SET in_trash = 0 WHERE id = 3");
  EXPECT_EQ(trashed(b), "t:1,3");
  sample::exec(b, "COMMIT");
  EXPECT_EQ(trashed(b), "t:1");

  // A trashed asset deleted, and its id given again to an asset outside the trash.
  sample::exec(a, "DELETE FROM assets WHERE id = 1");
  EXPECT_EQ(trashed(b), "t:");
  sample::exec(a, "INSERT INTO assets (id, project_id, name, path, asset_type, created_at) VALUES (1, 1, 'Again', "
                  "'/Game/Again', 'StaticMesh', 0)");
  EXPECT_EQ(trashed(b), "t:");
  EXPECT_EQ(trashed(a), flagged(a));

  // Through the trash's links, written as a batch would write them: the stamp's own write must
  // not take the batch's rule for conflicts.
  sample::exec(a, "INSERT INTO collections (id, name, order_index, type, is_system, created_at, updated_at) VALUES "
                  "('system:trash', 'Trash', 0, 'system', 1, 0, 0)");
  sample::exec(a, "INSERT OR IGNORE INTO asset_collections (asset_id, collection_id, added_at) VALUES (2, "
                  "'system:trash', 0), (3, 'system:trash', 0)");
  EXPECT_EQ(trashed(b), "t:2,3");
  sample::exec(a, "INSERT OR REPLACE INTO asset_collections (asset_id, collection_id, added_at) VALUES (1, "
                  "'system:trash', 0)");
  EXPECT_EQ(trashed(b), "t:1,2,3");
  EXPECT_EQ(trashed(b), flagged(b));
}

TEST_F(TrashSetTest, IdsFarApartAndOutOfRangeAreAnsweredExactly) {
  sample::exec(a, "INSERT INTO assets (id, project_id, name, path, asset_type, created_at, in_trash) VALUES "
                  "(4611686018427387904, 1, 'Far', '/Game/Far', 'StaticMesh', 0, 1), (-5, 1, 'Below', '/Game/Below', "
                  "'StaticMesh', 0, 1)");
  sample::exec(a, "UPDATE assets SET in_trash = 1 WHERE id = 2");
  EXPECT_EQ(trashed(b), "t:-5,2,4611686018427387904");
  EXPECT_EQ(trashed(b), flagged(b));
  // Ids the set has no room for, and values that are no id, are outside the trash.
  EXPECT_EQ(test::value(b, fmt::format("SELECT {} + {} + {} + {}", db::in_trash_sql("9223372036854775807"),
                                       db::in_trash_sql("-9223372036854775807 - 1"), db::in_trash_sql("NULL"),
                                       db::in_trash_sql("'2'"))),
            "i:0");
}

TEST_F(TrashSetTest, ALibraryWithoutItsStampSaysSoInsteadOfGuessing) {
  sample::exec(a, "DELETE FROM trash_stamp");
  auto st = b.prepare(fmt::format("SELECT {}", db::in_trash_sql("1")));
  ASSERT_TRUE(st);
  auto row = st->step();
  ASSERT_FALSE(row);
  EXPECT_NE(row.error().find("the library's trash stamp is missing"), std::string::npos) << row.error();
}

// A stamp another tool removed, its row or its whole table, is made again by the start's step and
// by the clean-up; the triggers stamp changes from then on, and a library with its row is left
// alone.
TEST_F(TrashSetTest, AMissingStampIsMadeAgainAtStartAndByTheCleanUp) {
  const auto listed = [&] { return trashed(b) == flagged(b); };
  sample::exec(a, "UPDATE assets SET in_trash = 1 WHERE id = 2");
  ASSERT_TRUE(listed());
  const std::string stamp = test::value(a, "SELECT stamp FROM trash_stamp");
  testing::internal::CaptureStdout();
  EXPECT_EQ(test::outcome(db::ensure_trash_stamp(a)), "false");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(test::value(a, "SELECT stamp FROM trash_stamp"), stamp);

  for (const char* removal : {"DELETE FROM trash_stamp", "DROP TABLE trash_stamp"}) {
    SCOPED_TRACE(removal);
    sample::exec(a, removal);
    testing::internal::CaptureStdout();
    EXPECT_EQ(test::outcome(db::ensure_trash_stamp(a)), "true");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("The trash stamp was missing"), std::string::npos);
    EXPECT_TRUE(listed());
    sample::exec(a, "UPDATE assets SET in_trash = 1 WHERE id = 1");
    EXPECT_TRUE(listed());
    sample::exec(a, "UPDATE assets SET in_trash = 0 WHERE id = 1");
    EXPECT_TRUE(listed());
  }

  sample::exec(a, "DELETE FROM trash_stamp");
  testing::internal::CaptureStdout();
  auto cleaned = db::run_db_janitor(a);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_TRUE(listed());
}

}  // namespace
}  // namespace orlix
