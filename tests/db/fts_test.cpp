#include <gtest/gtest.h>

#include "db/migrations.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;

namespace {

// The search index must behave the same in a new library and in one upgraded from version 1.
class SearchIndex : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    conn_ = test::open_db(dir_ / "orlix.db");
    if (GetParam()) sample::create_v1_library(conn_);
    sample::exec(conn_, "PRAGMA foreign_keys = ON");
    auto r = db::run_migrations(conn_, {});
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
    sample::insert_sample_rows(conn_);
  }

  std::string tags_of(int asset) {
    return test::value(conn_, fmt::format("SELECT tags FROM assets_fts WHERE rowid = {}", asset));
  }
  std::string collections_of(int asset) {
    return test::value(conn_, fmt::format("SELECT collections FROM assets_fts WHERE rowid = {}", asset));
  }
  test::Rows matching(const std::string& query) {
    return test::rows(conn_, "SELECT rowid FROM assets_fts WHERE assets_fts MATCH '" + query + "' ORDER BY rowid");
  }

  test::TempDir dir_;
  db::Connection conn_;
};

}  // namespace

TEST_P(SearchIndex, FollowsTagSoftDeletesAndRestores) {
  // Two linked tags named "wood" (user and ai) appear once.
  EXPECT_EQ(tags_of(1), "t:wood");
  EXPECT_EQ(matching("tags:wood"), (test::Rows{{"i:1"}, {"i:2"}}));

  sample::exec(conn_, "UPDATE tags SET deleted = 1 WHERE id = 1");
  // Asset 1 keeps the ai tag of the same name; asset 2 had only the user tag.
  EXPECT_EQ(tags_of(1), "t:wood");
  EXPECT_EQ(tags_of(2), "t:");
  sample::exec(conn_, "UPDATE tags SET deleted = 1 WHERE id = 3");
  EXPECT_EQ(tags_of(1), "t:");
  EXPECT_EQ(matching("tags:wood"), test::Rows{});
  // The links survive the soft delete, so a restore brings the names back.
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM asset_tags"), "i:4");
  sample::exec(conn_, "UPDATE tags SET deleted = 0 WHERE id IN (1, 3)");
  EXPECT_EQ(matching("tags:wood"), (test::Rows{{"i:1"}, {"i:2"}}));

  sample::exec(conn_, "DELETE FROM asset_tags WHERE asset_id = 3");
  EXPECT_EQ(tags_of(3), "t:");
  sample::exec(conn_, "INSERT INTO asset_tags (asset_id, tag_id) VALUES (3, 1)");
  EXPECT_EQ(tags_of(3), "t:wood");
}

TEST_P(SearchIndex, FollowsCollectionRenamesAndDeletions) {
  EXPECT_EQ(matching("collections:furniture"), (test::Rows{{"i:1"}, {"i:2"}}));
  sample::exec(conn_, "UPDATE collections SET name = 'Seating' WHERE id = 'c1'");
  EXPECT_EQ(matching("collections:furniture"), test::Rows{});
  EXPECT_EQ(matching("collections:seating"), (test::Rows{{"i:1"}, {"i:2"}}));
  EXPECT_EQ(collections_of(2), "t:Seating");

  // Deleting a collection removes its links; each removal recomputes its asset's text, and
  // the child collection stays with no parent.
  sample::exec(conn_, "DELETE FROM collections WHERE id = 'c1'");
  EXPECT_EQ(collections_of(2), "t:");
  EXPECT_EQ(collections_of(1), "t:Alpha");
  EXPECT_EQ(test::value(conn_, "SELECT parent_id FROM collections WHERE id = 'c2'"), "NULL");

  // Removing a project removes its root collection through the clean-up trigger.
  sample::exec(conn_, "DELETE FROM projects WHERE id = 1");
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM collections WHERE id = 'project-1'"), "i:0");
  EXPECT_EQ(test::rows(conn_, "SELECT rowid FROM assets_fts ORDER BY rowid"), (test::Rows{{"i:3"}}));
}

TEST_P(SearchIndex, FollowsAssetsAndSkipsDeletesOfABatch) {
  sample::exec(conn_, "INSERT INTO assets (id, project_id, name, path, asset_type, created_at, description) VALUES "
                      "(10, 2, 'Lamp', '/Game/Lamp', 'StaticMesh', 1, NULL)");
  EXPECT_EQ(test::rows(conn_, "SELECT name, tags, collections, description FROM assets_fts WHERE rowid = 10"),
            (test::Rows{{"t:Lamp", "t:", "t:", "t:"}}));
  sample::exec(conn_, "UPDATE assets SET description = 'brass desk light' WHERE id = 10");
  EXPECT_EQ(matching("description:brass"), (test::Rows{{"i:10"}}));
  // Other columns leave the index alone.
  sample::exec(conn_, "UPDATE assets SET rating = 4 WHERE id = 10");
  EXPECT_EQ(matching("description:brass"), (test::Rows{{"i:10"}}));

  // Inside a batch delete the flag keeps the triggers quiet; the row stays for the janitor.
  sample::exec(
      conn_, "BEGIN IMMEDIATE; INSERT OR IGNORE INTO system_flags (name) VALUES ('batch_delete_active'); "
             "DELETE FROM assets WHERE id = 10; DELETE FROM system_flags WHERE name = 'batch_delete_active'; COMMIT;");
  EXPECT_EQ(matching("lamp"), (test::Rows{{"i:10"}}));
  sample::exec(conn_, "DELETE FROM assets WHERE id = 3");
  EXPECT_EQ(matching("rock"), test::Rows{});
}

INSTANTIATE_TEST_SUITE_P(NewAndUpgraded, SearchIndex, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "UpgradedFromVersion1" : "New"; });
