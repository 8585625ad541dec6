/*
 * Puts the library's upkeep work within the page's reach as a table of commands. Each handler is a
 * thin layer: it passes its input to a db function, and hands the report or error text back as the
 * call's answer. Most handlers receive a connection with their call; the backfill borrows one
 * itself, after checking its input. Both write-ahead log commands answer in the same shape,
 * through one conversion.
 */
#include "app/maintenance_commands.hpp"

#include "db/backfill.hpp"
#include "db/fts_recovery.hpp"
#include "db/janitor.hpp"
#include "db/stats.hpp"
#include "db/wal.hpp"
#include "shell/command.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::app {

namespace {

// The write-ahead log as the page sees it.
struct WalStatus {
  std::int64_t wal_frames = 0;
  std::int64_t checkpointed_frames = 0;
  // Worked out from the frame figures by db::wal_size_mb, not counted by the log itself.
  double estimated_size_mb = 0;
};
[[maybe_unused]] auto describe(std::type_identity<WalStatus>) {
  // The quoted names are the page's side of the contract: renaming a C++ member is harmless,
  // changing a string is not.
  return record<WalStatus>("WalStatus", field("walFrames", &WalStatus::wal_frames),
                           field("checkpointedFrames", &WalStatus::checkpointed_frames),
                           field("estimatedSizeMb", &WalStatus::estimated_size_mb));
}

WalStatus wal_status(const db::WalFigures& f) { return {f.wal_frames, f.checkpointed_frames, db::wal_size_mb(f)}; }

// The size is checked before a connection is borrowed; the pool's error is answered bare.
std::expected<db::BackfillReport, std::string> backfill_asset_metadata(shell::Call& call,
                                                                       std::optional<std::uint64_t> batch_size) {
  // Only an absent size takes the default; an explicit 0 stays 0 and is refused below.
  const std::uint64_t size = batch_size.value_or(db::kDefaultBackfillBatchSize);
  if (size == 0) return std::unexpected(std::string("batch_size must be greater than zero"));
  auto report = ORLIX_TRY(shell::with_connection(
      call, [size](db::Connection& conn) { return db::backfill_metadata_from_json(conn, size); },
      shell::PoolError::Bare));
  log::out("[DB Backfill] ✅ Completed: scanned={}, updated={}, skipped={}, errors={}", report.scanned, report.updated,
           report.skipped, report.errors);
  return report;
}

std::expected<db::DbStats, std::string> get_db_stats(shell::DataCall& call) { return db::collect_db_stats(call.conn); }

std::expected<void, std::string> clear_database(shell::DataCall& call) { return db::clear_all_data(call.conn); }

std::expected<std::string, std::string> rebuild_fts_index(shell::DataCall& call) {
  log::out("[RebuildFTS] 🔄 Початок ПОВНОЇ перебудови FTS індексу (contentless - rebuild not supported)...");
  auto indexed = db::recreate_fts_index(call.conn);
  // The failure is both logged and returned with a prefix: "disk full" would reach the caller as
  // "Failed to recreate FTS index: disk full".
  if (!indexed) {
    log::out("[RebuildFTS] ❌ Помилка перебудови FTS індексу: {}", indexed.error());
    return std::unexpected("Failed to recreate FTS index: " + indexed.error());
  }
  log::out("[RebuildFTS] ✅ FTS індекс успішно перебудовано ({} асетів)", *indexed);
  return fmt::format("FTS index recreated successfully ({} assets indexed)", *indexed);
}

std::expected<db::CleanupReport, std::string> cleanup_database(shell::DataCall& call) {
  log::out("[Cleanup] 🧹 Manual database cleanup requested...");
  return db::run_db_janitor(call.conn);
}

std::expected<WalStatus, std::string> get_wal_status(shell::DataCall& call) {
  return wal_status(ORLIX_TRY(db::query_wal_status(call.conn)));
}

std::expected<WalStatus, std::string> force_wal_checkpoint(shell::DataCall& call, std::optional<std::string> mode) {
  // The mode is passed on as given, with no check here; only an absent one becomes PASSIVE, so an
  // empty string stays empty.
  const std::string m = mode.value_or("PASSIVE");
  log::out("[WAL] 🔄 Manual checkpoint requested (mode: {})", m);
  return wal_status(ORLIX_TRY(db::wal_checkpoint(call.conn, m)));
}

}  // namespace

const shell::CommandTable& maintenance_commands() {
  // A local static, so the table is built once even when threads call together, and the returned
  // reference stays good until the program exits.
  static const shell::CommandTable table = [] {
    shell::CommandTable t("maintenance");
    t.data<&get_db_stats>("get_db_stats");
    t.data<&clear_database>("clear_database");
    t.data<&rebuild_fts_index>("rebuild_fts_index");
    t.data<&cleanup_database>("cleanup_database");
    t.data<&get_wal_status>("get_wal_status");
    t.data<&force_wal_checkpoint>("force_wal_checkpoint",
                                  {{"mode", "PASSIVE, FULL, RESTART or TRUNCATE; PASSIVE when absent"}});
    // Registered as blocking, not data, because its handler takes a plain Call and borrows its own
    // connection.
    t.blocking<&backfill_asset_metadata>("backfill_asset_metadata", {{"batchSize", "at least 1; 500 when absent"}});
    return t;
  }();
  return table;
}

}  // namespace orlix::app
