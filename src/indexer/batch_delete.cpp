// Bulk deletion of assets, shared by the asset pass, the incremental index and source checks.
#include <sqlite3.h>

#include <span>
#include <thread>

#include "db/fts_recovery.hpp"
#include "db/connection.hpp"
#include "db/statement.hpp"
#include "db/transaction.hpp"
#include "db/wal.hpp"
#include "indexer/asset_indexer.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::indexer {
namespace {

using namespace std::chrono_literals;

// Also the number of placeholders in a full batch's DELETE; a larger value holds the write lock
// longer per transaction.
constexpr std::size_t kDeleteBatch = 50;
constexpr int kMaxBusyRetries = 5;
constexpr int kMaxRecreations = 2;
// Deletes nothing when the flag is absent, so it can run at any point, inside or outside a
// transaction.
constexpr std::string_view kClearFlag = "DELETE FROM system_flags WHERE name = 'batch_delete_active'";

// A failed attempt: the engine's extended result code (0 when the failure did not come from
// the engine) and its text.
struct Failure {
  int code = 0;
  std::string text;
};

std::string engine_text(const Failure& f) { return fmt::format("{} (code {})", f.text, f.code); }

// SQLITE_ROW and SQLITE_DONE report a statement's progress, not an error, so they count as no
// engine failure.
bool from_engine(int code) { return code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE; }

class BatchDelete {
 public:
  BatchDelete(db::Connection& conn, const Pause& pause) : conn_(conn), pause_(pause) {}

  std::expected<std::uint64_t, std::string> run(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return 0;
    // A flag left by an interrupted run would keep the index rows of every later delete.
    if (auto r = conn_.exec(kClearFlag); !r) return std::unexpected("Failed to clear system flags: " + r.error());
    const std::size_t n = ids.size();
    // Rounds up so that a partial batch is counted: 120 ids give (120 + 49) / 50 = 3 batches, the
    // last holding 20.
    const std::size_t total = (n + kDeleteBatch - 1) / kDeleteBatch;
    std::uint64_t count = 0;
    // Lives outside the loop because the limit on index recreations covers the whole call, while
    // busy retries start afresh with each batch.
    int recreations = 0;
    for (std::size_t i = 1; i <= total; ++i) {
      const std::size_t first = (i - 1) * kDeleteBatch;
      const std::span<const std::int64_t> batch(ids.data() + first, std::min(kDeleteBatch, n - first));
      if (auto r = delete_batch(batch, i, total, recreations); !r) {
        (void)conn_.exec(kClearFlag);
        return std::unexpected(fmt::format("Batch deletion failed at batch {}/{}: {}", i, total, r.error()));
      }
      // Counts ids rather than rows removed, so an id that no longer exists or is listed twice
      // still adds to the result.
      count += batch.size();
      // The batch has committed, so no lock is held during this wait and another writer can get
      // in.
      wait(20ms);
      if (i % 10 == 0 || i == total)
        log::out("[Batch Delete] 📊 Progress: {}/{} assets deleted (batch {}/{})", count, n, i, total);
    }
    (void)conn_.exec(kClearFlag);
    return count;
  }

 private:
  void wait(std::chrono::milliseconds ms) {
    if (pause_)
      pause_(ms);
    else
      std::this_thread::sleep_for(ms);
  }

  // Reads the connection's latest error code, so it must be called before any further statement
  // runs on that connection.
  Failure failure(std::string text) {
    const int code = conn_.extended_errcode();
    return {from_engine(code) ? code : 0, std::move(text)};
  }

  // One attempt: the flag, the rows and the flag's removal in one immediate transaction.
  std::expected<void, Failure> attempt(std::span<const std::int64_t> batch) {
    // Passes success through; on failure it captures the engine's code first, since the ROLLBACK
    // and the flag's removal would overwrite it, then leaves no transaction open, so that the
    // caller can simply try again.
    auto step = [&](std::expected<void, std::string> r) -> std::expected<void, Failure> {
      if (r) return {};
      Failure f = failure(r.error());
      // No transaction is open when BEGIN itself failed or when SQLite has already rolled back on
      // its own; a ROLLBACK would then be an error.
      if (conn_.in_transaction()) (void)conn_.exec("ROLLBACK");
      (void)conn_.exec(kClearFlag);
      return std::unexpected(std::move(f));
    };
    // IMMEDIATE takes the write lock at once, so a competing writer shows up as a busy error here,
    // before any row is touched.
    if (auto r = step(conn_.exec("BEGIN IMMEDIATE")); !r) return r;
    if (auto r = step(conn_.exec("INSERT OR IGNORE INTO system_flags (name) VALUES ('batch_delete_active')")); !r)
      return r;
    std::string sql = "DELETE FROM assets WHERE id IN (";
    // Builds one placeholder per id: three ids give "?,?,?".
    for (std::size_t k = 0; k < batch.size(); ++k) sql += k == 0 ? "?" : ",?";
    sql += ")";
    {
      auto st = conn_.prepare(sql);
      if (!st) return step(std::unexpected(st.error()));
      // SQLite numbers parameters from 1, hence k + 1.
      for (std::size_t k = 0; k < batch.size(); ++k) st->bind(static_cast<int>(k + 1), batch[k]);
      if (auto r = step(st->run()); !r) return r;
    }
    // Removed before COMMIT, so the flag is never part of a committed state that other connections
    // could see.
    if (auto r = step(conn_.exec(kClearFlag)); !r) return r;
    // A COMMIT that fails as busy leaves the transaction open; step then rolls it back and the
    // whole batch is repeated.
    return step(conn_.exec("COMMIT"));
  }

  // Repeats attempt until it succeeds or fails for good. Each failed attempt was rolled back, so a
  // retry starts with the full batch. Corruption leads to an index rebuild, a busy or locked
  // database to a growing wait, and other failures end the call.
  std::expected<void, std::string> delete_batch(std::span<const std::int64_t> batch, std::size_t i, std::size_t total,
                                                int& recreations) {
    int busy = 0;
    while (true) {
      auto r = attempt(batch);
      if (r) return {};
      const Failure& f = r.error();
      if (f.code == 0) return std::unexpected("Unexpected error deleting batch: " + f.text);
      // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 517
      // & 0xFF = 5, SQLITE_BUSY.
      const int primary = f.code & 0xFF;
      if (f.code == SQLITE_CORRUPT_VTAB || primary == SQLITE_CORRUPT) {
        if (recreations >= kMaxRecreations) {
          log::err("[Batch Delete] ❌ Max FTS recreation attempts reached. Aborting.");
          return std::unexpected(
              fmt::format("Fatal: Database corrupt and auto-repair failed after {} attempts. Error: {}",
                          kMaxRecreations, engine_text(f)));
        }
        log::err("[Batch Delete] 🚨 FTS Corruption (Code {}). Attempting FULL RECREATION ({}/{})...", f.code,
                 recreations + 1, kMaxRecreations);
        auto rebuilt = db::recreate_fts_index(conn_);
        if (!rebuilt) return std::unexpected("Fatal corruption, FTS recreation failed: " + rebuilt.error());
        log::out("[Batch Delete] ✅ FTS Index successfully RECREATED ({} assets). Retrying batch...", *rebuilt);
        wait(200ms);
        // Held by reference in run, so a rebuild here also uses up the allowance of later batches.
        ++recreations;
        continue;
      }
      if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        if (busy >= kMaxBusyRetries) return std::unexpected("Failed to delete batch: " + engine_text(f));
        ++busy;
        // The first retry is not logged, as a brief collision with another writer is ordinary.
        if (busy >= 2)
          log::err("[Batch Delete] ⚠️ Database busy, retrying batch {}/{} ({}/{})", i, total, busy,
                   kMaxBusyRetries);
        // Doubles each time: 10, 20, 40, 80 and 160 ms, 310 ms in all; a sixth busy failure gives
        // up.
        wait(std::chrono::milliseconds(10 << (busy - 1)));
        continue;
      }
      return std::unexpected("Failed to delete batch: " + engine_text(f));
    }
  }

  db::Connection& conn_;
  // Kept by reference, so the caller's Pause must outlive this object; batch_delete_assets uses it
  // within a single expression.
  const Pause& pause_;
};

}  // namespace

std::expected<std::uint64_t, std::string> batch_delete_assets(db::Connection& conn,
                                                              const std::vector<std::int64_t>& ids,
                                                              const Pause& pause) {
  return BatchDelete(conn, pause).run(ids);
}

std::expected<std::uint64_t, std::string> delete_project_assets(db::Connection& conn, std::int64_t project_id,
                                                                const Pause& pause) {
  // The ids are collected in full and the SELECT goes out of scope before deletion starts, so no
  // read is open on the table while its rows are removed.
  std::vector<std::int64_t> ids;
  {
    auto st = conn.prepare("SELECT id FROM assets WHERE project_id = ?");
    if (!st) return std::unexpected("Failed to prepare query: " + st.error());
    st->bind(1, project_id);
    // Tells a query that failed on its first step from one that broke off after delivering rows,
    // which carry different error texts.
    bool first = true;
    while (true) {
      auto row = st->step();
      if (!row)
        return std::unexpected(
            fmt::format("{}: {}", first ? "Failed to execute query" : "Failed to fetch asset IDs", row.error()));
      first = false;
      if (!*row) break;
      if (st->column_type(0) != db::ColumnType::Integer)
        return std::unexpected(fmt::format("Failed to fetch asset IDs: Invalid column type {} at index: 0, name: id",
                                           db::column_type_name(st->column_type(0))));
      ids.push_back(st->column_int64(0));
    }
  }
  if (ids.empty()) return 0;
  log::out("[Asset Indexer] 🗑️ Deleting {} assets for project {} (batch mode)", ids.size(), project_id);
  // An error returns from here, so asset_count is set to 0 only once every batch has committed.
  const std::uint64_t deleted = ORLIX_TRY(batch_delete_assets(conn, ids, pause));
  {
    auto st = conn.prepare("UPDATE projects SET asset_count = 0 WHERE id = ?");
    if (!st) return std::unexpected("Failed to update project asset_count: " + st.error());
    st->bind(1, project_id);
    if (auto r = st->run(); !r) return std::unexpected("Failed to update project asset_count: " + r.error());
  }
  // A passive checkpoint does not wait for readers or writers. Its failure is only logged, because
  // the deletion is already committed.
  if (auto r = db::wal_checkpoint(conn, "PASSIVE"); !r)
    log::err("[Asset Indexer] ⚠️ Checkpoint warning after delete: {}", r.error());
  log::out("[Asset Indexer] ✅ Deleted {} assets", deleted);
  return deleted;
}

}  // namespace orlix::indexer
