/*
 * Checks the SQLite layer against real database files in temporary folders, from the SQL functions
 * a connection offers up to a pool that lends connections out. The pool tests turn on leases:
 * get() borrows a connection, the lease's end gives it back, and a scope in braces marks where
 * that happens. Two tests use a pool of one connection, so the next lease must meet what the last
 * one left behind, an open transaction or a cached statement. Others use a second connection to
 * the same file to hold a lock, change the schema or show that no lock remains.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <limits>

#include "db/connection_setup.hpp"
#include "db/library_init.hpp"
#include "db/content_sizes.hpp"
#include "db/file.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "db_test_util.hpp"
#include "library.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Throws the pool's own error text when creation fails, so a test ends there with the reason and
// its body can use the pool unchecked. Without a config the pool's defaults apply, which the tests
// below take to be eight connections.
std::shared_ptr<db::DbPool> make_pool(const fs::path& path, db::PoolConfig config = {}) {
  auto pool = db::DbPool::create(path, config);
  if (!pool) throw std::runtime_error(pool.error());
  return *pool;
}

}  // namespace

TEST(OrxHash, MatchesTheListingFormulaAndRefusesNonIntegers) {
  test::TempDir tmp;
  db::Connection conn = test::open_db(tmp / "h.db");
  ASSERT_TRUE(db::register_orx_hash(conn));
  struct Case {
    std::int64_t a, b, expected;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Pairs with equal sums share an expected value: 0+0 and -1+1 have one, 1+0 and 0+1 another. The
  // pair with kMax is the one whose sum does not fit in 64 signed bits.
  const Case cases[] = {
      {0, 0, -2152535657050944081}, {1, 0, -7995527694508729151},  {0, 1, -7995527694508729151},
      {1, 2, 2092789425003139053},  {-1, 1, -2152535657050944081}, {kMax, 1, 5196802822362493915},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db::orx_hash(c.a, c.b), c.expected) << c.a << "," << c.b;
    auto st = conn.prepare("SELECT orx_hash(?1, ?2)");
    ASSERT_TRUE(st);
    st->bind(1, c.a).bind(2, c.b);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_int64(0), c.expected) << c.a << "," << c.b;
  }
  struct Bad {
    std::string sql, message;
  };
  // Nothing is converted for the caller: the text '2' and the whole real 1.0 are refused although
  // both could be read as integers. The index in the message counts from 0, unlike the parameters
  // ?1 and ?2.
  const Bad bad[] = {
      {"SELECT orx_hash(NULL, 1)", "Invalid function parameter type Null at index 0"},
      {"SELECT orx_hash(1, '2')", "Invalid function parameter type Text at index 1"},
      {"SELECT orx_hash(1.0, 2)", "Invalid function parameter type Real at index 0"},
      {"SELECT orx_hash(1, x'02')", "Invalid function parameter type Blob at index 1"},
  };
  for (const Bad& b : bad) {
    auto st = conn.prepare(b.sql);
    ASSERT_TRUE(st);
    // The argument types are looked at when the function runs, so these statements prepare and
    // then fail at the step.
    auto r = st->step();
    ASSERT_FALSE(r) << b.sql;
    EXPECT_EQ(r.error(), b.message);
    EXPECT_EQ(conn.extended_errcode(), 1043);
  }
  // A wrong number of arguments fails earlier, at the prepare, because SQLite looks functions up
  // by name and argument count.
  EXPECT_FALSE(conn.prepare("SELECT orx_hash(1)"));
}

TEST(SumInOrder, AddsAsALoopDoesAndRefusesKeysOutOfOrder) {
  test::TempDir tmp;
  db::Connection conn = test::open_db(tmp / "s.db");
  // Values whose sum depends on the order of the additions: the loop's order is the rows'.
  const std::vector<std::pair<std::string, double>> rows = {{"/Game/a", 1e16},  {"/Game/b", 1.0},
                                                            {"/Game/c", -1e16}, {"/Game/d", 0.1},
                                                            {"/Game/e", 0.2},   {"/Game/\xc3\xa9", 0.3}};
  ASSERT_TRUE(conn.exec("CREATE TABLE v (k TEXT, x REAL, n INTEGER)"));
  double loop = 0;
  int n = 0;
  for (const auto& [key, value] : rows) {
    auto st = conn.prepare("INSERT INTO v VALUES (?, ?, ?)");
    ASSERT_TRUE(st);
    st->bind(1, key).bind(2, value).bind(3, ++n);
    ASSERT_TRUE(st->run());
    // At 1e16 neighbouring doubles are 2 apart, so adding 1.0 leaves 1e16 and the -1e16 brings the
    // sum to 0; the last three rows then make about 0.6. Adding 1e16 and -1e16 first would keep
    // the 1.0 and give about 1.6.
    loop += value;
  }
  // The sum, or nothing for NULL.
  auto sum = [&](const std::string& sql) -> std::expected<std::optional<double>, std::string> {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // The type is asked first because SQLite reads a NULL as 0.0, which could not be told from the
    // sum of no rows.
    if (st->column_type(0) == db::ColumnType::Null) return std::nullopt;
    return st->column_double(0);
  };
  // The subquery hands the rows over by key. The bytes of the last key sort after "/Game/e", so
  // this is the order in which the loop added them, and the two sums can be compared exactly.
  auto in_order = sum("SELECT orx_sum_in_order(x, k) FROM (SELECT x, k FROM v ORDER BY k)");
  ASSERT_TRUE(in_order) << in_order.error();
  EXPECT_EQ(*in_order, loop);
  // No row passes WHERE 0, yet an aggregate still answers one row. Here it holds 0.0, where
  // SQLite's own SUM would give NULL.
  auto none = sum("SELECT orx_sum_in_order(x, k) FROM v WHERE 0");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::optional<double>(0.0));
  // A NULL value makes the sum NaN, which SQLite answers as NULL.
  auto with_null = sum(
      "SELECT orx_sum_in_order(CASE WHEN n = 3 THEN NULL ELSE x END, k) FROM (SELECT * FROM v ORDER BY k)");
  ASSERT_TRUE(with_null);
  EXPECT_EQ(*with_null, std::nullopt);
  // Keys that fall, repeat or are no text make the sum refuse rather than answer in another order.
  for (const char* sql : {"SELECT orx_sum_in_order(x, k) FROM (SELECT x, k FROM v ORDER BY k DESC)",
                          "SELECT orx_sum_in_order(x, 'same') FROM v",
                          "SELECT orx_sum_in_order(x, n) FROM (SELECT x, n FROM v ORDER BY n)"}) {
    // The repeated key 'same' shows that the keys must strictly rise, and the column n shows that
    // rising integers do not count as keys.
    auto r = sum(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error(), "orx_sum_in_order: keys out of order") << sql;
  }
}

// While another connection holds the write lock the size is summed and answered at once (a
// wait would last the ten minutes set here), nothing is kept and the connection's own wait is
// back as it was; once the lock is free the next sum keeps its total. Inside a caller's
// transaction the sum writes nothing either.
TEST(KeptLibrarySize, IsKeptOnlyWhenNoOtherWriterHoldsTheLibrary) {
  test::TempDir dir;
  db::Connection conn = test::quiet_migrated(dir / "orlix.db");
  sample::insert_sample_rows(conn);
  // Path and size both follow the id: asset 1 becomes Props/A1.uasset with 1000 bytes, asset 2
  // Props/A2.uasset with 2000. No two rows share a path or a size.
  sample::exec(conn, "UPDATE assets SET source_rel_path = 'Props/A' || id || '.uasset', size_bytes = 1000 * id");
  ASSERT_TRUE(db::mend_content_sizes(conn));
  db::Connection other = test::open_db(dir / "orlix.db");
  conn.busy_timeout(600000);
  const char* kept = "SELECT COUNT(*) FROM library_size_total";

  // IMMEDIATE takes the write lock at once; a plain BEGIN would hold no lock until its first
  // statement.
  sample::exec(other, "BEGIN IMMEDIATE");
  const auto size = db::library_unique_size(conn);
  ASSERT_TRUE(size) << size.error();
  EXPECT_GT(*size, 1000u);
  EXPECT_EQ(conn.busy_timeout_ms(), 600000);
  sample::exec(other, "ROLLBACK");
  EXPECT_EQ(test::value(conn, kept), "i:0");

  // The count is read after the COMMIT, so a total written inside this transaction would have been
  // made lasting and would show up.
  sample::exec(conn, "BEGIN");
  EXPECT_EQ(db::library_unique_size(conn), size);
  sample::exec(conn, "COMMIT");
  EXPECT_EQ(test::value(conn, kept), "i:0");

  EXPECT_EQ(db::library_unique_size(conn), size);
  EXPECT_EQ(test::value(conn, kept), "i:1");
  EXPECT_EQ(test::value(conn, "SELECT bytes FROM library_size_total"), fmt::format("i:{}", *size));
  // Asked again with a total stored, the answer must equal the one summed while nothing was kept.
  EXPECT_EQ(db::library_unique_size(conn), size);
}

TEST(DbPool, ConnectionsCarryTheirSettingsAndTheInitConnectionItsOwn) {
  test::TempLocalAppData lad;
  testing::internal::CaptureStdout();
  auto init = db::init_db(*db::get_db_path(), {});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(init) << init.error();
  // The init connection differs from the pooled ones below in both settings: it waits 30 seconds
  // instead of 60, and its log grows to 4000 pages instead of 1000 before an automatic checkpoint.
  EXPECT_EQ(test::value(*init, "PRAGMA busy_timeout"), "i:30000");
  EXPECT_EQ(test::value(*init, "PRAGMA wal_autocheckpoint"), "i:4000");
  init->close();

  auto pool = make_pool(*db::get_db_path());
  EXPECT_EQ(pool->size(), 8u);
  auto lease = pool->get();
  ASSERT_TRUE(lease) << lease.error();
  db::Connection& conn = **lease;
  // WAL mode is stored in the database file, but foreign_keys, synchronous, the busy timeout and
  // the checkpoint threshold belong to a connection. The pool has to set them itself and cannot
  // inherit them from the init connection.
  EXPECT_EQ(test::value(conn, "PRAGMA foreign_keys"), "i:1");
  EXPECT_EQ(test::value(conn, "PRAGMA journal_mode"), "t:wal");
  EXPECT_EQ(test::value(conn, "PRAGMA synchronous"), "i:1");
  EXPECT_EQ(conn.busy_timeout_ms(), 60000);
  EXPECT_EQ(test::value(conn, "PRAGMA wal_autocheckpoint"), "i:1000");
  // The value is that of the pair {1, 2} in the OrxHash test, here without the test registering
  // the function.
  EXPECT_EQ(test::value(conn, "SELECT orx_hash(1, 2)"), "i:2092789425003139053");
}

TEST(DbPool, NinthBorrowTimesOutAfterTheWait) {
  test::TempDir tmp;
  auto pool = make_pool(tmp / "p.db");
  std::vector<db::PooledConnection> held;
  for (int i = 0; i < 8; ++i) {
    auto lease = pool->get();
    ASSERT_TRUE(lease) << lease.error();
    // Moving the lease into the vector keeps the connection borrowed; left in the loop, it would
    // go back to the pool at the end of each turn.
    held.push_back(std::move(*lease));
  }
  auto start = std::chrono::steady_clock::now();
  auto ninth = pool->get();
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(), "timed out waiting for connection");
  // Just a lower bound is checked, so a slow machine that waits longer does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  // A connection given back is handed out again at once.
  held.pop_back();
  EXPECT_TRUE(pool->get());
}

TEST(DbPool, ReturnedConnectionLosesItsOpenTransaction) {
  test::TempDir tmp;
  // With one connection the second lease has to get the one that was given back with its
  // transaction open.
  auto pool = make_pool(tmp / "p.db", {.max_size = 1});
  {
    auto lease = pool->get();
    ASSERT_TRUE(lease);
    // Created before the BEGIN, the table is already committed and survives the rollback, so the
    // count below answers 0 instead of failing.
    ASSERT_TRUE((*lease)->exec("CREATE TABLE t (x INTEGER)"));
    ASSERT_TRUE((*lease)->exec("BEGIN IMMEDIATE; INSERT INTO t (x) VALUES (1);"));
  }
  auto lease = pool->get();
  ASSERT_TRUE(lease);
  EXPECT_FALSE((*lease)->in_transaction());
  EXPECT_EQ(test::value(**lease, "SELECT COUNT(*) FROM t"), "i:0");
  // Another connection can write: no lock was left behind.
  db::Connection other = test::open_db(tmp / "p.db");
  EXPECT_TRUE(other.exec("INSERT INTO t (x) VALUES (2)"));
}

TEST(DbPool, AgedConnectionsAreReplaced) {
  test::TempDir tmp;
  auto pool = make_pool(
      tmp / "p.db",
      {.max_size = 2, .max_lifetime = std::chrono::seconds(1), .reap_interval = std::chrono::milliseconds(100)});
  {
    auto lease = pool->get();
    ASSERT_TRUE(lease);
    // A temporary table lives only as long as its connection.
    ASSERT_TRUE((*lease)->exec("CREATE TEMP TABLE marker (x INTEGER)"));
  }
  // 1500 ms is half a second past the one-second lifetime, room for about five turns of the 100 ms
  // reaper.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Aged connections are not just closed: the pool is back at its full two without a borrow in
  // between.
  EXPECT_EQ(pool->size(), 2u);
  for (int i = 0; i < 2; ++i) {
    auto lease = pool->get();
    ASSERT_TRUE(lease);
    EXPECT_EQ(test::value(**lease, "SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'marker'"), "i:0");
  }
}

TEST(DbPool, CreationFailsWhenTheFileCannotBeOpened) {
  test::TempDir tmp;
  // A directory at the database's path makes SQLite's open fail.
  fs::create_directories(tmp / "folder.db");
  // The short timeout bounds how long creation goes on trying; the error then joins the timeout
  // with the reason the open failed.
  auto pool = db::DbPool::create(tmp / "folder.db", {.connection_timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error(), "timed out waiting for connection: unable to open database file");
}

TEST(Statement, CacheGivesBackResetStatementsAndTransactionsRollBack) {
  test::TempDir tmp;
  db::Connection conn = test::open_db(tmp / "s.db");
  ASSERT_TRUE(conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, r REAL, b BLOB)"));
  const char* insert = "INSERT INTO t (v, r, b) VALUES (?1, ?2, ?3)";
  sqlite3_stmt* first = nullptr;
  {
    auto st = conn.prepare(insert);
    ASSERT_TRUE(st);
    // Kept for comparing addresses alone. The statement goes back to the connection's cache when
    // this scope ends.
    first = st->raw();
    const char bytes[] = {1, 2, 3};
    ASSERT_TRUE(st->bind(1, "a").bind(2, 1.5).bind_blob(3, bytes, 3).run());
  }
  {
    auto st = conn.prepare(insert);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->raw(), first);  // from the cache, with its bindings cleared
    // Run without binding anything, so cleared bindings insert a row of NULLs. Had the old ones
    // stayed, the second row would repeat "a" and 1.5.
    ASSERT_TRUE(st->run());
    // The same text prepared while the cached one is in use gets a statement of its own.
    auto nested = conn.prepare(insert);
    ASSERT_TRUE(nested);
    EXPECT_NE(nested->raw(), first);
  }
  EXPECT_EQ(test::rows(conn, "SELECT v, r, b FROM t ORDER BY id"),
            (test::Rows{{"t:a", "r:1.5", "b:3"}, {"NULL", "NULL", "NULL"}}));
  {
    // The transaction leaves its scope without a commit, which rolls it back; the DELETE is undone
    // and both rows are still there.
    auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.exec("DELETE FROM t"));
  }
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM t"), "i:2");
  auto bad = conn.prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such column: nope");
  auto st = conn.prepare("SELECT ?1");
  ASSERT_TRUE(st);
  // bind() returns the statement for chaining, so a bad index cannot be reported at the call. The
  // error is kept and comes out of step().
  auto out_of_range = st->bind(5, std::int64_t{1}).step();
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error(), "column index out of range");
}

// A statement cached on a pooled connection must outlive a schema change made by another
// connection to the same file: SQLite prepares it again on its next step.
TEST(PoolStatementCache, SurvivesASchemaChangeByAnotherConnection) {
  test::FreshLibrary library;
  // One connection means both leases share one statement cache.
  auto pool = library.open_pool({.max_size = 1});
  const char* count = "SELECT COUNT(*) FROM asset_tags";
  {
    auto lease = pool->get();
    ASSERT_TRUE(lease);
    // A failed query turns into -1, so it cannot pass for an empty table.
    EXPECT_EQ((*lease)->query_int64(count).value_or(-1), 0);
  }
  // A trigger of the same table: the cached statement now fires it as well.
  ASSERT_TRUE(
      library.conn().exec("CREATE TABLE probe_log(n INTEGER); CREATE TRIGGER probe_tags AFTER DELETE ON asset_tags "
                          "BEGIN INSERT INTO probe_log VALUES ((SELECT COUNT(*) FROM asset_tags)); END;"));
  auto lease = pool->get();
  ASSERT_TRUE(lease);
  // The same text as before finds the statement cached under the old schema.
  auto again = (*lease)->query_int64(count);
  EXPECT_TRUE(again.has_value()) << again.error();
  auto remove = (*lease)->prepare("DELETE FROM asset_tags");
  ASSERT_TRUE(remove);
  EXPECT_TRUE(remove->run()) << (*lease)->errmsg();
  // The trigger fires per deleted row and asset_tags is empty, so the log stays empty too. Reading
  // it also shows that the pooled connection sees the new table.
  EXPECT_EQ((*lease)->query_int64("SELECT COUNT(*) FROM probe_log").value_or(-1), 0);
}
