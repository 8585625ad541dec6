/*
 * Tests the batched deletion of assets on an SQLite connection, with failures injected at chosen
 * rows. A test queues result codes, the fixture's trigger takes one per deleted row, and the
 * deleting call meets each non-zero code as an error of its own statement. Requested pauses and
 * printed text are recorded, so retries, backoff and progress can be compared without sleeping.
 * Codes have to be queued before the call; any left over would hit the next deletion.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <deque>

#include "indexer/asset_indexer.hpp"
#include "indexer_fixture.hpp"

namespace orlix {
namespace {

using namespace std::chrono_literals;

// Deleting an asset runs the test-only SQL function `fault()` once per row (through a
// temporary trigger); it answers the next queued result code, 0 meaning success.
class BatchDelete : public test::IndexerLibrary {
 protected:
  BatchDelete() {
    // The stored count of 7 matches no real rows, so a test can tell whether a call rewrote it.
    exec("INSERT INTO projects (id, name, path, uuid, asset_count) VALUES (1, 'Game', '/p/Game.uproject', 'u1', 7)");
    // SQLite keeps the raw address of codes and hands it back to fault(), so the deque may be
    // refilled but has to stay alive while rows can still be deleted.
    sqlite3_create_function_v2(conn.raw(), "fault", 0, SQLITE_UTF8, &codes, &fault, nullptr, nullptr, nullptr);
    exec("CREATE TEMP TRIGGER inject_fault BEFORE DELETE ON main.assets BEGIN SELECT fault(); END");
  }

  static void fault(sqlite3_context* ctx, int, sqlite3_value**) {
    auto& queue = *static_cast<std::deque<int>*>(sqlite3_user_data(ctx));
    // An exhausted queue means success, so a test only lists codes up to its last failure.
    const int code = queue.empty() ? 0 : queue.front();
    if (!queue.empty()) queue.pop_front();
    if (code == 0) return sqlite3_result_null(ctx);
    sqlite3_result_error(ctx, "injected", -1);
    // Has to follow sqlite3_result_error(), which resets the code to SQLITE_ERROR; in the other
    // order the queued code would be lost.
    sqlite3_result_error_code(ctx, code);
  }

  // One transaction spares a commit per row for counts such as 1250. Numbering restarts at A0 on
  // every call.
  std::vector<std::int64_t> add_assets(int count) {
    std::vector<std::int64_t> ids;
    exec("BEGIN");
    for (int i = 0; i < count; ++i) {
      exec(fmt::format("INSERT INTO assets (project_id, name, path, asset_type, created_at) VALUES (1, 'A{0}', "
                       "'/Game/A{0}', 'T', 0)",
                       i));
      ids.push_back(conn.last_insert_rowid());
    }
    exec("COMMIT");
    return ids;
  }

  // Replaces out and err on each call, but pauses keeps growing, so a second run in the same test
  // adds to the first one's list.
  std::string run(const std::vector<std::int64_t>& ids) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = indexer::batch_delete_assets(conn, ids, [this](std::chrono::milliseconds ms) { pauses.push_back(ms); });
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return test::outcome(r);
  }

  std::string remaining() { return value("SELECT COUNT(*) FROM assets"); }
  std::string flag_rows() { return value("SELECT COUNT(*) FROM system_flags WHERE name = 'batch_delete_active'"); }

  std::deque<int> codes;
};

// 118 rows plus two unknown ids make 120, hence batches of 50, 50 and 20, with a 20 ms pause after
// each, the last included.
TEST_F(BatchDelete, DeletesInBatchesOfFiftyWithOneProgressLine) {
  std::vector<std::int64_t> ids = add_assets(118);
  ids.push_back(100000);  // ids without a row count as deleted
  ids.push_back(100001);
  EXPECT_EQ(run(ids), "120");
  EXPECT_EQ(remaining(), "i:0");
  EXPECT_EQ(out, "[Batch Delete] 📊 Progress: 120/120 assets deleted (batch 3/3)\n");
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{20ms, 20ms, 20ms}));
  EXPECT_EQ(flag_rows(), "i:0");
  // The flag kept the per-row search-index work away: the rows wait for the janitor.
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets_fts"), "i:118");

  EXPECT_EQ(run(add_assets(1250)), "1250");
  // A line appears at every tenth batch and at the last one: 10 * 50 = 500, 20 * 50 = 1000, then
  // batch 25 with 1250.
  EXPECT_EQ(out, "[Batch Delete] 📊 Progress: 500/1250 assets deleted (batch 10/25)\n"
                 "[Batch Delete] 📊 Progress: 1000/1250 assets deleted (batch 20/25)\n"
                 "[Batch Delete] 📊 Progress: 1250/1250 assets deleted (batch 25/25)\n");
}

TEST_F(BatchDelete, AnEmptyListRunsNoStatement) {
  exec("INSERT INTO system_flags (name) VALUES ('batch_delete_active')");
  // Refuses any action from here on, so the flag row has to be inserted before it.
  test::Denial nothing(conn, [](int, std::string_view, std::string_view) { return true; });
  EXPECT_EQ(run({}), "0");
  EXPECT_EQ(out + err, "");
}

TEST_F(BatchDelete, ABusyBatchIsRetriedFiveTimes) {
  const auto ids = add_assets(60);
  // Each attempt stops at its first failing row and so uses up one code: five failures, then the
  // sixth attempt finds the queue empty. The waits double from 10 to 160 ms, followed by the usual
  // 20 ms for each of the two batches.
  codes = {SQLITE_BUSY, SQLITE_LOCKED, SQLITE_BUSY, SQLITE_BUSY, SQLITE_BUSY};  // then it passes
  EXPECT_EQ(run(ids), "60");
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{10ms, 20ms, 40ms, 80ms, 160ms, 20ms, 20ms}));

  const auto more = add_assets(60);
  // The three zeros let three rows go before the first failure, so the 60 rows left at the end
  // show that those were restored. Six busy answers use up the first attempt and all five retries.
  codes = {0, 0, 0, SQLITE_BUSY, SQLITE_BUSY, SQLITE_BUSY, SQLITE_BUSY, SQLITE_BUSY, SQLITE_BUSY};
  EXPECT_EQ(run(more), "error: Batch deletion failed at batch 1/2: Failed to delete batch: injected (code 5)");
  // The first retry is silent; the printed numbers start at 2.
  EXPECT_EQ(err, "[Batch Delete] ⚠️ Database busy, retrying batch 1/2 (2/5)\n"
                 "[Batch Delete] ⚠️ Database busy, retrying batch 1/2 (3/5)\n"
                 "[Batch Delete] ⚠️ Database busy, retrying batch 1/2 (4/5)\n"
                 "[Batch Delete] ⚠️ Database busy, retrying batch 1/2 (5/5)\n");
  EXPECT_EQ(remaining(), "i:60");  // the failed batch was rolled back as a whole
  EXPECT_EQ(flag_rows(), "i:0");
}

TEST_F(BatchDelete, ACorruptSearchIndexIsRecreatedTwicePerCall) {
  const auto ids = add_assets(120);
  // Batch 1 fails at its first row, is repaired, and its retry uses 50 zeros; batch 2 does the
  // same with the other corruption code. Batch 3 then finds both recreations spent, as the limit
  // counts for the whole call and not per batch.
  codes = {SQLITE_CORRUPT_VTAB};
  codes.insert(codes.end(), 50, 0);
  codes.push_back(SQLITE_CORRUPT);
  codes.insert(codes.end(), 50, 0);
  codes.push_back(SQLITE_CORRUPT_VTAB);
  EXPECT_EQ(run(ids),
            "error: Batch deletion failed at batch 3/3: Fatal: Database corrupt and auto-repair failed after 2 "
            "attempts. Error: injected (code 267)");
  EXPECT_EQ(err, "[Batch Delete] 🚨 FTS Corruption (Code 267). Attempting FULL RECREATION (1/2)...\n"
                 "[Batch Delete] 🚨 FTS Corruption (Code 11). Attempting FULL RECREATION (2/2)...\n"
                 "[Batch Delete] ❌ Max FTS recreation attempts reached. Aborting.\n");
  EXPECT_NE(out.find("[Batch Delete] ✅ FTS Index successfully RECREATED (120 assets). Retrying batch..."),
            std::string::npos)
      << out;
  // 70 is 120 less the 50 rows of the finished first batch.
  EXPECT_NE(out.find("[Batch Delete] ✅ FTS Index successfully RECREATED (70 assets). Retrying batch..."),
            std::string::npos)
      << out;
  EXPECT_EQ(remaining(), "i:20");  // batches before the failing one stay deleted
  EXPECT_EQ(flag_rows(), "i:0");
}

TEST_F(BatchDelete, OtherFailuresEndTheCallAtOnce) {
  const auto ids = add_assets(10);
  // With a single code queued a second attempt would succeed, so the error shows that none was
  // made.
  codes = {SQLITE_CONSTRAINT};
  EXPECT_EQ(run(ids), "error: Batch deletion failed at batch 1/1: Failed to delete batch: injected (code 19)");
  EXPECT_EQ(err, "");
  EXPECT_EQ(flag_rows(), "i:0");
}

TEST_F(BatchDelete, AProjectsAssetsGoWithItsCount) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(test::outcome(indexer::delete_project_assets(conn, 1, [](auto) {})), "0");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(value("SELECT asset_count FROM projects WHERE id = 1"), "i:7");  // untouched without assets

  add_assets(3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(test::outcome(indexer::delete_project_assets(conn, 1, [](auto) {})), "3");
  const std::string lines = testing::internal::GetCapturedStdout();
  // Only the first two lines and the last are fixed; other output may come between them.
  EXPECT_TRUE(lines.starts_with("[Asset Indexer] 🗑️ Deleting 3 assets for project 1 (batch mode)\n"
                                "[Batch Delete] 📊 Progress: 3/3 assets deleted (batch 1/1)\n"))
      << lines;
  EXPECT_TRUE(lines.ends_with("[Asset Indexer] ✅ Deleted 3 assets\n")) << lines;
  EXPECT_EQ(value("SELECT asset_count FROM projects WHERE id = 1"), "i:0");
}

}  // namespace
}  // namespace orlix
