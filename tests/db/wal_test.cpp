#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "db/wal.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;

namespace {

// Every statement the connection starts, by its text.
class StatementLog {
 public:
  explicit StatementLog(db::Connection& conn) : conn_(conn) {
    sqlite3_trace_v2(conn_.raw(), SQLITE_TRACE_STMT, record, &started_);
  }
  ~StatementLog() { sqlite3_trace_v2(conn_.raw(), 0, nullptr, nullptr); }
  std::vector<std::string> take() { return std::exchange(started_, {}); }

 private:
  static int record(unsigned, void* log, void* stmt, void*) {
    static_cast<std::vector<std::string>*>(log)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  db::Connection& conn_;
  std::vector<std::string> started_;
};

class Wal : public testing::Test {
 protected:
  void SetUp() override {
    conn_ = test::quiet_migrated(dir_ / "orlix.db");
    sample::insert_sample_rows(conn_);
  }

  // The answer and the printed lines of a call.
  template <class F>
  std::pair<std::string, std::string> printed(F call) {
    testing::internal::CaptureStdout();
    auto r = call();
    std::string out = testing::internal::GetCapturedStdout();
    return {r ? "ok" : "error: " + r.error(), out};
  }

  test::TempDir dir_;
  db::Connection conn_;
};

}  // namespace

TEST_F(Wal, CheckpointModesMatchWithoutRegardToCaseAndNothingElseRuns) {
  StatementLog log(conn_);
  struct Valid {
    std::string mode, runs;
  };
  // "ſ" (long s) upper-cases to "S" under the full mapping.
  for (const Valid& v : {Valid{"passive", "PASSIVE"}, Valid{"Truncate", "TRUNCATE"}, Valid{"FULL", "FULL"},
                         Valid{"restart", "RESTART"}, Valid{"paſſive", "PASSIVE"}}) {
    sample::exec(conn_, "UPDATE assets SET rating = rating + 1");
    log.take();
    testing::internal::CaptureStdout();
    auto figures = db::wal_checkpoint(conn_, v.mode);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(figures) << v.mode << ": " << figures.error();
    auto ran = log.take();
    ASSERT_FALSE(ran.empty()) << v.mode;
    EXPECT_EQ(ran.front(), "PRAGMA wal_checkpoint(" + v.runs + ")");
    EXPECT_EQ(out, fmt::format("[DB WAL] ✅ Checkpoint ({}): {} frames, ~{:.2f} MB\n", v.runs, figures->wal_frames,
                               figures->wal_frames * 4096 / 1048576.0));
  }
  for (std::string mode : {"", " PASSIVE", "PASSIVE ", "checkpoint", "PASSIVE); DROP TABLE assets; --"}) {
    auto [answer, out] = printed([&] { return db::wal_checkpoint(conn_, mode); });
    EXPECT_EQ(answer, "error: Invalid checkpoint mode: " + mode +
                          ". Valid: [\"PASSIVE\", \"FULL\", \"RESTART\", \"TRUNCATE\"]");
    EXPECT_EQ(out, "");
    EXPECT_EQ(log.take(), std::vector<std::string>{}) << mode;
  }
}

TEST_F(Wal, StatusMeasuresWhileRunningAPassiveCheckpoint) {
  auto figures = db::query_wal_status(conn_);
  ASSERT_TRUE(figures) << figures.error();
  EXPECT_GT(figures->wal_frames, 0);
  EXPECT_EQ(figures->checkpointed_frames, figures->wal_frames);
  EXPECT_EQ(figures->wal_size_bytes, figures->wal_frames * 4096);

  // A page size that cannot be read counts as 4096 bytes; this library has larger pages.
  test::TempDir other;
  db::Connection big = test::open_db(other / "big.db");
  sample::exec(big,
               "PRAGMA page_size = 65536; PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  EXPECT_EQ(db::query_wal_status(big)->wal_size_bytes, db::query_wal_status(big)->wal_frames * 65536);
  test::Denial denial(big, [](int action, std::string_view pragma, std::string_view) {
    return action == SQLITE_PRAGMA && pragma == "page_size";
  });
  EXPECT_EQ(db::query_wal_status(big)->wal_size_bytes, db::query_wal_status(big)->wal_frames * 4096);
}

TEST_F(Wal, ABlockedCheckpointIsOnlyReported) {
  db::Connection reader = test::open_db(dir_ / "orlix.db");
  sample::exec(reader, "BEGIN; SELECT COUNT(*) FROM assets;");
  sample::exec(conn_, "UPDATE assets SET rating = 1");
  conn_.busy_timeout(0);
  auto [answer, out] = printed([&] { return db::wal_checkpoint(conn_, "restart"); });
  EXPECT_EQ(answer, "ok");
  EXPECT_TRUE(out.starts_with("[DB WAL] ⚠️ Checkpoint was blocked by active readers/writers\n"
                              "[DB WAL] ✅ Checkpoint (RESTART): "))
      << out;
  sample::exec(reader, "COMMIT");
}

// A reader of older pages keeps a RESTART from ending; the one that does not wait answers at once
// however long its connection would wait (with the plain one this test waits ten minutes), and
// leaves that wait as it was.
TEST_F(Wal, ACheckpointThatDoesNotWaitAnswersBesideAReaderOfOlderPages) {
  db::Connection reader = test::open_db(dir_ / "orlix.db");
  sample::exec(reader, "BEGIN; SELECT COUNT(*) FROM assets;");
  sample::exec(conn_, "UPDATE assets SET rating = 1");
  conn_.busy_timeout(600'000);
  auto [answer, out] = printed([&] { return db::wal_checkpoint_without_waiting(conn_, "RESTART"); });
  EXPECT_EQ(answer, "ok");
  EXPECT_TRUE(out.starts_with("[DB WAL] ⚠️ Checkpoint was blocked by active readers/writers\n")) << out;
  EXPECT_EQ(conn_.busy_timeout_ms(), 600'000);
  // A writer gets in at once afterwards: the fold holds no lock.
  db::Connection writer = test::open_db(dir_ / "orlix.db");
  writer.busy_timeout(0);
  sample::exec(writer, "UPDATE assets SET rating = 2");
  sample::exec(reader, "COMMIT");
}

TEST(WalThreshold, ALogAbove64MbIsCheckpointedAndOneOfExactlyTheThresholdIsNot) {
  test::TempDir dir;
  db::Connection conn = test::open_db(dir / "big.db");
  // 64 KiB pages: 64 MB of log is 1024 frames.
  sample::exec(conn, "PRAGMA page_size = 65536; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                     "CREATE TABLE t (b BLOB);");
  sample::exec(conn, "INSERT INTO t VALUES (zeroblob(66 * 1024 * 1024))");
  auto figures = db::query_wal_status(conn);
  ASSERT_TRUE(figures);
  const std::int64_t frames = figures->wal_frames;
  ASSERT_GT(frames, 1024);
  ASSERT_LT(frames, 1100);

  StatementLog log(conn);
  testing::internal::CaptureStdout();
  auto fired = db::checkpoint_if_needed(conn, 64.0);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fired) << fired.error();
  EXPECT_TRUE(*fired);
  // Searched for rather than taken as the first line: a clean-up thread of an earlier test in
  // the same process may print meanwhile.
  EXPECT_NE(out.find(fmt::format("[DB WAL] 📊 WAL size {:.2f} MB exceeds threshold 64.00 MB, running checkpoint\n",
                                 frames / 16.0)),
            std::string::npos)
      << out;
  // One passive checkpoint while measuring, one to act.
  auto ran = log.take();
  EXPECT_EQ(std::count(ran.begin(), ran.end(), std::string("PRAGMA wal_checkpoint(PASSIVE)")), 2);

  // Strictly greater is required: a log of exactly the threshold is left alone, one frame
  // more is not. Nothing has written since, so the log still holds the same frames.
  testing::internal::CaptureStdout();
  EXPECT_EQ(test::outcome(db::checkpoint_if_needed(conn, frames / 16.0)), "false");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(test::outcome(db::checkpoint_if_needed(conn, (frames - 1) / 16.0)), "true");
  testing::internal::GetCapturedStdout();
}

TEST(WalThreshold, AWatchedLogIsMeasuredWithoutCheckpointsAndTheAutomaticOnesComeBack) {
  test::TempDir dir;
  db::Connection conn = test::open_db(dir / "log.db");
  sample::exec(conn, "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; CREATE TABLE t (b BLOB); "
                     "PRAGMA wal_autocheckpoint = 10;");
  {
    db::LogWatch watch(conn);
    EXPECT_EQ(watch.size_mb(), 0.0);
    StatementLog log(conn);
    // Well past the automatic threshold of 10 pages: nothing folds the log back meanwhile.
    for (int i = 0; i < 5; ++i) sample::exec(conn, "INSERT INTO t VALUES (zeroblob(40 * 1024))");
    EXPECT_TRUE(log.take() == std::vector<std::string>(5, "INSERT INTO t VALUES (zeroblob(40 * 1024))"));
    auto figures = db::query_wal_status(conn);
    ASSERT_TRUE(figures);
    EXPECT_GE(figures->wal_frames, 50);
    EXPECT_DOUBLE_EQ(watch.size_mb(), static_cast<double>(figures->wal_frames) * 4096 / 1024 / 1024);
  }
  EXPECT_EQ(test::value(conn, "PRAGMA wal_autocheckpoint"), "i:10");
  // Automatic checkpoints again: the log restarts from its beginning once folded back.
  sample::exec(conn, "INSERT INTO t VALUES (zeroblob(40 * 1024))");
  sample::exec(conn, "INSERT INTO t VALUES (zeroblob(4))");
  auto after = db::query_wal_status(conn);
  ASSERT_TRUE(after);
  EXPECT_LT(after->wal_frames, 20);
}
