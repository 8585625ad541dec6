/*
 * Offers the metadata backfill as a shell command. The batch size is read and checked first, then
 * the backfill runs on a pooled connection through run_data_command, and its four counts go back
 * as JSON.
 */
#include "db/commands.hpp"

#include "db/backfill.hpp"
#include "db/pool.hpp"
#include "shell/args.hpp"
#include "shell/convention.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace {

Json report_json(const BackfillReport& r) {
  return Json{{"scanned", r.scanned}, {"updated", r.updated}, {"skipped", r.skipped}, {"errors", r.errors}};
}

void backfill_asset_metadata(shell::Shell& shell, shell::Invocation& call) {
  auto batch_size = shell::Args(call.name, call.args).opt<std::uint64_t>("batchSize").value_or(kDefaultBackfillBatchSize);
  // A missing batchSize has become 500 by now, so only an explicit zero gets here; it is answered
  // without asking for a connection.
  if (batch_size == 0) {
    call.reply(std::unexpected(std::string("batch_size must be greater than zero")));
    return;
  }
  shell::run_data_command<DbPool>(
      shell, call,
      [batch_size](PooledConnection& conn) -> shell::CommandResult {
        auto report = backfill_metadata_from_json(*conn, batch_size);
        if (!report) return std::unexpected(report.error());
        log::out("[DB Backfill] ✅ Completed: scanned={}, updated={}, skipped={}, errors={}", report->scanned,
                 report->updated, report->skipped, report->errors);
        return report_json(*report);
      },
      shell::PoolError::Bare);
}

}  // namespace

void register_db_commands(shell::Shell& shell) { shell.add_command("backfill_asset_metadata", backfill_asset_metadata); }

}  // namespace orlix::db
