/*
 * Damages, removes or blocks the full-text index of a freshly migrated sample library, runs
 * `recreate_fts_index` on it, and compares the result with the tables. Each test gets its own
 * database through the fixture, whose helpers search the index and run the recovery with its
 * printing captured. Success is judged by the table and trigger SQL, the returned count and search
 * results. Failure is judged by snapshots of the schema and index rows taken before the call and
 * compared after it.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "db/fts.hpp"
#include "db/fts_legacy.hpp"
#include "db/fts_recovery.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;

namespace {

// Rows are compared by position, so the fixed order is what lets two snapshots be tested with ==.
constexpr std::string_view kIndexRows =
    "SELECT rowid, name, tags, collections, description FROM assets_fts ORDER BY rowid";
constexpr std::string_view kSchemaRows = "SELECT type, name, sql FROM sqlite_master ORDER BY type, name";

class Recovery : public testing::Test {
 protected:
  void SetUp() override {
    conn_ = test::quiet_migrated(dir_ / "orlix.db");
    sample::insert_sample_rows(conn_);
    sample::exec(conn_, "UPDATE assets SET description = 'granite boulder' WHERE id = 3");
  }

  test::Rows matching(const std::string& query) {
    // The query is spliced into a quoted SQL literal, so it must not contain a single quote.
    return test::rows(conn_, "SELECT rowid FROM assets_fts WHERE assets_fts MATCH '" + query + "' ORDER BY rowid");
  }

  // Captures stdout on every call, and hands the text over only when `out` is given.
  std::expected<std::uint64_t, std::string> recreate(std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    auto r = db::recreate_fts_index(conn_);
    std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
    return r;
  }

  test::TempDir dir_;
  db::Connection conn_;
};

}  // namespace

TEST_F(Recovery, RebuildsTheStoredContentIndexFromTheTables) {
  // An index that drifted: one asset missing, one row without an asset.
  sample::exec(conn_, "DELETE FROM assets_fts WHERE rowid = 2");
  sample::exec(conn_,
               "INSERT INTO assets_fts (rowid, name, tags, collections, description) VALUES (99, 'Ghost', '', '', '')");

  std::string out;
  auto indexed = recreate(&out);
  ASSERT_TRUE(indexed) << indexed.error();
  // The damaged index also held three rows (3 - 1 + 1), so the count alone proves little; the
  // searches for "table" and "ghost" below tell the two apart.
  EXPECT_EQ(*indexed, 3u);
  const std::string head =
      "[FTS Recovery] 🔄 Starting FULL FTS5 index recreation (contentless - rebuild not supported)...\n"
      "[FTS Recovery] 🗑️ Dropping FTS triggers...\n"
      "[FTS Recovery] 🗑️ Dropping corrupted FTS table...\n"
      "[FTS Recovery] 📦 Creating new FTS5 table...\n"
      "[FTS Recovery] 📥 Repopulating FTS index from existing data...\n"
      "[FTS Recovery] 🔧 Recreating FTS triggers...\n"
      "[FTS Recovery] ✅ FTS5 index successfully recreated! 3 assets indexed in ";
  // Only the start is compared because the elapsed time that follows varies.
  EXPECT_TRUE(out.starts_with(head)) << out;

  // The form the migrations leave, with the stored-content triggers word for word.
  EXPECT_EQ(test::value(conn_, "SELECT sql FROM sqlite_master WHERE name = 'assets_fts'"),
            "t:" + std::string(db::fts::kStoredTable));
  // SQLite stores a trigger's SQL without its closing semicolon, so one is added to match the
  // constants.
  test::Rows triggers = test::rows(
      conn_,
      "SELECT name, sql || ';' FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%assets_fts%' ORDER BY name");
  test::Rows expected;
  // Listed in order of trigger name, because the query sorts by name and the rows are compared by
  // position.
  for (std::string_view sql :
       {db::fts::kStoredAssetCollectionsAd, db::fts::kStoredAssetCollectionsAi, db::fts::kStoredAssetTagsAd,
        db::fts::kStoredAssetTagsAi, db::fts::kStoredAssetsAd, db::fts::kStoredAssetsAi, db::fts::kStoredAssetsAu,
        db::fts::kStoredCollectionsAuName, db::fts::kStoredTagsAuAfterDeletedChange}) {
    // "CREATE TRIGGER " is 15 characters long, so the name runs from index 15 to the next space:
    // for "CREATE TRIGGER assets_ai AFTER" that space is at 24, giving 9 characters.
    std::string name(sql.substr(15, sql.find(' ', 15) - 15));
    expected.push_back({"t:" + name, "t:" + std::string(sql)});
  }
  EXPECT_EQ(triggers, expected);
  // This trigger does not mention the index, so the list above leaves it out; it must survive the
  // recovery too.
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'delete_project_collection_cleanup'"),
            "i:1");

  EXPECT_EQ(matching("table"), (test::Rows{{"i:2"}}));
  EXPECT_EQ(matching("ghost"), test::Rows{});
  EXPECT_EQ(matching("tags:wood"), (test::Rows{{"i:1"}, {"i:2"}}));
  EXPECT_EQ(matching("collections:outdoor"), (test::Rows{{"i:3"}}));
  EXPECT_EQ(matching("description:granite"), (test::Rows{{"i:3"}}));

  // A second recovery gives the same contents and answer.
  const test::Rows before = test::rows(conn_, kIndexRows);
  EXPECT_EQ(test::outcome(recreate()), "3");
  EXPECT_EQ(test::rows(conn_, kIndexRows), before);
}

TEST_F(Recovery, LeavesAnIndexThatFollowsTagRestoresAndMultiLinkDeletes) {
  ASSERT_TRUE(recreate());
  // Both tags named "wood" soft-deleted, then restored: the words leave and come back.
  sample::exec(conn_, "UPDATE tags SET deleted = 1 WHERE id IN (1, 3)");
  EXPECT_EQ(matching("tags:wood"), test::Rows{});
  sample::exec(conn_, "UPDATE tags SET deleted = 0 WHERE id IN (1, 3)");
  EXPECT_EQ(matching("tags:wood"), (test::Rows{{"i:1"}, {"i:2"}}));
  sample::exec(conn_, "UPDATE assets SET name = 'Stool' WHERE id = 1");
  EXPECT_EQ(matching("chair"), test::Rows{});
  EXPECT_EQ(matching("stool"), (test::Rows{{"i:1"}}));

  // Asset 1 has two tag links and two collection links; its delete cascades through all four.
  sample::exec(conn_, "DELETE FROM assets WHERE id = 1");
  // Asset 2 still matches through its tag. A row for asset 1 left behind, or written again by a
  // link trigger during the cascade, would show up here.
  EXPECT_EQ(matching("stool OR tags:wood"), (test::Rows{{"i:2"}}));
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM assets_fts"), "i:2");
}

TEST_F(Recovery, AFailureAtAnyStepLeavesTheOldIndexAndTriggers) {
  // An index that differs from what a recovery would build, so a partial one would show.
  sample::exec(conn_, "DELETE FROM assets_fts WHERE rowid = 2");
  const test::Rows schema = test::rows(conn_, kSchemaRows);
  const test::Rows index = test::rows(conn_, kIndexRows);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  // Lives outside the loop because a case's `arrange` sets it and it must last through the
  // recovery call.
  std::unique_ptr<test::Denial> denial;
  const Case cases[] = {
      {"inside a transaction", [&] { sample::exec(conn_, "BEGIN"); },
       "Failed to start transaction: cannot start a transaction within a transaction"},
      {"populate",
       [&] {
         // Refusing this one column lets the drops and the table creation succeed, so the failure
         // comes only once the old index is gone.
         denial = std::make_unique<test::Denial>(
             conn_, [](int action, std::string_view table, std::string_view column) {
               return action == SQLITE_READ && table == "assets" && column == "description";
             });
       },
       "Failed to populate FTS: access to assets.description is prohibited"},
      // The drops find the connection's own trigger of that name first, so the library's
      // trigger is still there when the new one is created.
      {"triggers",
       [&] { sample::exec(conn_, "CREATE TEMP TRIGGER assets_ai AFTER INSERT ON main.assets BEGIN SELECT 1; END"); },
       "Failed to create triggers: trigger assets_ai already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    std::string out;
    auto r = recreate(&out);
    // Lifted before the next case, which has to get past the populate step to fail at the
    // triggers.
    denial.reset();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(out.find("✅"), std::string::npos) << out;
    // In the first case the BEGIN is the test's own and is still open after the refusal; the next
    // case needs to start without one.
    if (conn_.in_transaction()) sample::exec(conn_, "ROLLBACK");
    // The temporary trigger of the last case is listed in the temp schema, not in `sqlite_master`,
    // so it does not disturb this comparison.
    EXPECT_EQ(test::rows(conn_, kSchemaRows), schema);
    EXPECT_EQ(test::rows(conn_, kIndexRows), index);
  }
}

TEST_F(Recovery, CreatesAMissingIndexAndItsTriggers) {
  std::string drop;
  // These triggers hang on other tables, so dropping `assets_fts` would not take them along.
  for (auto name : db::fts::kTriggerNames) drop += fmt::format("DROP TRIGGER {}; ", name);
  sample::exec(conn_, drop + "DROP TABLE assets_fts;");
  EXPECT_EQ(test::outcome(recreate()), "3");
  // Counts every trigger in the library, not just those of the index, so a migration that adds or
  // removes one changes this number.
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "i:46");

  sample::exec(conn_, "DELETE FROM assets");
  // An empty library is a success with zero rows, not an error.
  EXPECT_EQ(test::outcome(recreate()), "0");
  EXPECT_EQ(test::value(conn_, "SELECT COUNT(*) FROM assets_fts"), "i:0");
}

TEST_F(Recovery, TellsTheContentlessForm) {
  EXPECT_FALSE(db::fts_is_contentless(conn_));
  sample::exec(conn_, "DROP TABLE assets_fts; " + std::string(db::fts::legacy::kContentlessTable));
  EXPECT_TRUE(db::fts_is_contentless(conn_));
}
