#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <barrier>
#include <limits>
#include <thread>

#include "db/project_locks.hpp"
#include "db_test_util.hpp"
#include "temp_env.hpp"

using namespace orlix;

namespace {

class ProjectLocks : public testing::Test {
 protected:
  void SetUp() override { conn_ = test::quiet_migrated(dir_ / "orlix.db"); }

  // The outcome and the printed lines of one acquisition at `now`.
  std::string acquire(std::string_view key, std::uint64_t ttl, std::int64_t now) {
    testing::internal::CaptureStdout();
    auto r = db::acquire_project_lock(conn_, key, ttl, [now] { return now; });
    std::string out = testing::internal::GetCapturedStdout();
    return (r ? (*r ? "true" : "false") : "error: " + r.error()) + " | " + out;
  }

  test::Rows lock_rows() {
    return test::rows(conn_, "SELECT lock_key, locked_at, locked_by, expires_at FROM project_locks ORDER BY lock_key");
  }

  void release(std::string_view key) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(db::release_project_lock(conn_, key));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), fmt::format("[ProjectLock] 🔓 Released lock for: {}\n", key));
  }

  test::TempDir dir_;
  db::Connection conn_;
  const std::string pid_ = std::to_string(::getpid());
};

}  // namespace

TEST_F(ProjectLocks, AcquisitionFollowsTheLockTable) {
  struct Step {
    std::string key;
    std::uint64_t ttl;
    std::int64_t now;
    std::string expected;
  };
  const Step steps[] = {
      {"p", 60, 1000, "true | [ProjectLock] 🔒 Acquired lock for: p\n"},
      // Held and valid, whoever asks (the holder too).
      {"p", 60, 1010, "false | [ProjectLock] ⏳ Lock exists and valid for: p (expires in 50s)\n"},
      // Expiring this very second: taken over.
      {"p", 60, 1060, "true | [ProjectLock] 🔒 Replaced expired lock for: p\n"},
      // Expired before now: removed, then inserted afresh.
      {"p", 60, 1121, "true | [ProjectLock] 🔒 Acquired lock for: p\n"},
      // A time-to-live of 0 is expired at once.
      {"z", 0, 2000, "true | [ProjectLock] 🔒 Acquired lock for: z\n"},
      {"z", 0, 2000, "true | [ProjectLock] 🔒 Replaced expired lock for: z\n"},
      {"z", 0, 2001, "true | [ProjectLock] 🔒 Acquired lock for: z\n"},
  };
  for (const Step& s : steps) EXPECT_EQ(acquire(s.key, s.ttl, s.now), s.expected) << s.key << " at " << s.now;
  // The acquisitions of "z" also removed the expired row of "p".
  EXPECT_EQ(lock_rows(), (test::Rows{{"t:z", "i:2001", "t:" + pid_, "i:2001"}}));

  // Expiry holds at the largest stored time instead of wrapping into the past.
  EXPECT_EQ(acquire("far", std::numeric_limits<std::uint64_t>::max(), 3000),
            "true | [ProjectLock] 🔒 Acquired lock for: far\n");
  EXPECT_EQ(test::value(conn_, "SELECT expires_at FROM project_locks WHERE lock_key = 'far'"), "i:9223372036854775807");
  EXPECT_EQ(acquire("far", 1, 4000),
            "false | [ProjectLock] ⏳ Lock exists and valid for: far (expires in 9223372036854771807s)\n");
}

TEST_F(ProjectLocks, ReleaseAndCleanup) {
  ASSERT_EQ(acquire("a", 10, 100), "true | [ProjectLock] 🔒 Acquired lock for: a\n");
  ASSERT_EQ(acquire("b", 100, 100), "true | [ProjectLock] 🔒 Acquired lock for: b\n");

  auto fixed = [](std::int64_t now) { return db::LockClock([now] { return now; }); };
  testing::internal::CaptureStdout();
  EXPECT_EQ(test::outcome(db::cleanup_expired_locks(conn_, fixed(110))), "0");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(test::outcome(db::cleanup_expired_locks(conn_, fixed(111))), "1");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ProjectLock] 🧹 Cleaned up 1 expired locks\n");

  // Release removes the row whoever holds it, and succeeds when there is none.
  release("b");
  release("never");
  EXPECT_EQ(lock_rows(), test::Rows{});
}

TEST_F(ProjectLocks, AFailedReadNeverTakesTheLockOver) {
  ASSERT_EQ(acquire("p", 60, 1000), "true | [ProjectLock] 🔒 Acquired lock for: p\n");
  const test::Rows held = lock_rows();
  // Only the look at the row's expiry fails; the removal of expired rows still reads it.
  bool selecting = false;
  auto denial = std::make_unique<test::Denial>(
      conn_, [&selecting](int action, std::string_view table, std::string_view column) {
        if (action == SQLITE_SELECT) selecting = true;
        if (action == SQLITE_DELETE || action == SQLITE_INSERT) selecting = false;
        return selecting && action == SQLITE_READ && table == "project_locks" && column == "expires_at";
      });
  for (std::int64_t now : {1010, 1060}) {
    EXPECT_EQ(acquire("p", 60, now),
              "error: Failed to acquire lock: access to project_locks.expires_at is prohibited | ");
    EXPECT_FALSE(conn_.in_transaction());
  }
  denial.reset();
  EXPECT_EQ(lock_rows(), held);
}

// Holds a contender for a moment before it takes a row over, so that without one
// transaction around the acquisition the other contender would see the same expired row.
int pause_before_take_over(unsigned, void*, void* stmt, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (sql != nullptr && std::string_view(sql).starts_with("INSERT OR REPLACE INTO project_locks")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

TEST(ProjectLockRace, TwoContendersGetExactlyOneHolder) {
  test::TempDir dir;
  { test::quiet_migrated(dir / "orlix.db"); }
  std::array<db::Connection, 2> conns{test::open_db(dir / "orlix.db"), test::open_db(dir / "orlix.db")};
  for (auto& c : conns) {
    c.busy_timeout(10000);
    sqlite3_trace_v2(c.raw(), SQLITE_TRACE_STMT, pause_before_take_over, nullptr);
  }

  // A row expiring at the very second both contenders read: each alone would take it over.
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    auto insert = conns[0].prepare(
        "INSERT INTO project_locks (lock_key, locked_at, locked_by, expires_at) VALUES (?, 1, 'x', 5000)");
    ASSERT_TRUE(insert && insert->bind(1, fmt::format("race-{}", round)).run());
  }
  testing::internal::CaptureStdout();
  for (int round = 0; round < kRounds; ++round) {
    const std::string key = fmt::format("race-{}", round);
    std::atomic<int> holders = 0, errors = 0;
    std::barrier start(2);
    auto contend = [&](db::Connection& conn) {
      start.arrive_and_wait();
      auto r = db::acquire_project_lock(conn, key, 60, [] { return std::int64_t{5000}; });
      if (!r)
        ++errors;
      else if (*r)
        ++holders;
    };
    std::thread a(contend, std::ref(conns[0])), b(contend, std::ref(conns[1]));
    a.join();
    b.join();
    EXPECT_EQ(holders, 1) << key;
    EXPECT_EQ(errors, 0) << key;
  }
  testing::internal::GetCapturedStdout();
}

// A pass that outlives the lock's life keeps it by renewing; a pass whose row lapsed and was
// taken over learns that it lost the lock, and its release spares the new holder's row.
TEST_F(ProjectLocks, RenewalKeepsTheLockAndReleaseSparesAnotherHoldersRow) {
  auto at = [](std::int64_t now) { return db::LockClock([now] { return now; }); };
  testing::internal::CaptureStdout();
  auto first = db::take_project_lock(conn_, "p", 300, at(1000));
  ASSERT_TRUE(first && *first);
  // Renewed at 1290 and 1580: still held at 1800, beyond the first expiry.
  EXPECT_EQ(test::outcome(db::renew_project_lock(conn_, **first, 300, at(1290))), "true");
  EXPECT_EQ(test::outcome(db::renew_project_lock(conn_, **first, 300, at(1580))), "true");
  auto blocked = db::take_project_lock(conn_, "p", 300, at(1800));
  ASSERT_TRUE(blocked);
  EXPECT_FALSE(blocked->has_value());
  EXPECT_EQ(lock_rows(), (test::Rows{{"t:p", "i:1000", "t:" + pid_, "i:1880"}}));

  // Not renewed in time: a second pass takes the row over.
  auto second = db::take_project_lock(conn_, "p", 300, at(1881));
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(test::outcome(db::renew_project_lock(conn_, **first, 300, at(1882))), "false");
  EXPECT_TRUE(db::release_project_lock(conn_, **first));
  EXPECT_EQ(lock_rows(), (test::Rows{{"t:p", "i:1881", "t:" + pid_, "i:2181"}}));
  EXPECT_TRUE(db::release_project_lock(conn_, **second));
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(lock_rows(), test::Rows{});
}
