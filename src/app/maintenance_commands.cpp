#include "app/maintenance_commands.hpp"

#include "db/backfill.hpp"
#include "db/fts_recovery.hpp"
#include "db/janitor.hpp"
#include "db/pool.hpp"
#include "db/stats.hpp"
#include "db/wal.hpp"
#include "shell/args.hpp"
#include "shell/convention.hpp"
#include "util/log.hpp"

namespace orlix::app {

using namespace orlix::db;

namespace {

Json report_json(const BackfillReport& r) {
  return Json{{"scanned", r.scanned}, {"updated", r.updated}, {"skipped", r.skipped}, {"errors", r.errors}};
}

Json cleanup_json(const CleanupReport& r) {
  return Json{{"orphanedTags", r.orphaned_tags},
              {"orphanedCollectionLinks", r.orphaned_collection_links},
              {"orphanedProjectCollections", r.orphaned_project_collections},
              {"ftsGhosts", r.fts_ghosts},
              {"ftsMissing", r.fts_missing},
              {"total", r.total}};
}

Json stats_json(const DbStats& s) {
  return Json{{"totalProjects", s.total_projects},
              {"totalAssets", s.total_assets},
              {"totalTags", s.total_tags},
              {"indexedProjects", s.indexed_projects}};
}

shell::CommandResult wal_status_json(const std::expected<WalFigures, std::string>& figures) {
  if (!figures) return std::unexpected(figures.error());
  return Json{{"walFrames", figures->wal_frames},
              {"checkpointedFrames", figures->checkpointed_frames},
              {"estimatedSizeMb", wal_size_mb(*figures)}};
}

void backfill_asset_metadata(shell::Shell& shell, shell::Invocation& call) {
  auto batch_size = shell::Args(call.name, call.args).opt<std::uint64_t>("batchSize").value_or(kDefaultBackfillBatchSize);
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

void get_db_stats(shell::Shell& shell, shell::Invocation& call) {
  shell::run_data_command<DbPool>(shell, call, [](PooledConnection& conn) -> shell::CommandResult {
    auto stats = collect_db_stats(*conn);
    if (!stats) return std::unexpected(stats.error());
    return stats_json(*stats);
  });
}

void clear_database(shell::Shell& shell, shell::Invocation& call) {
  shell::run_data_command<DbPool>(shell, call, [](PooledConnection& conn) -> shell::CommandResult {
    if (auto r = clear_all_data(*conn); !r) return std::unexpected(r.error());
    return Json(nullptr);
  });
}

void rebuild_fts_index(shell::Shell& shell, shell::Invocation& call) {
  log::out("[RebuildFTS] 🔄 Початок ПОВНОЇ перебудови FTS індексу (contentless - rebuild not supported)...");
  shell::run_data_command<DbPool>(shell, call, [](PooledConnection& conn) -> shell::CommandResult {
    auto indexed = recreate_fts_index(*conn);
    if (!indexed) {
      log::out("[RebuildFTS] ❌ Помилка перебудови FTS індексу: {}", indexed.error());
      return std::unexpected("Failed to recreate FTS index: " + indexed.error());
    }
    log::out("[RebuildFTS] ✅ FTS індекс успішно перебудовано ({} асетів)", *indexed);
    return Json(fmt::format("FTS index recreated successfully ({} assets indexed)", *indexed));
  });
}

void cleanup_database(shell::Shell& shell, shell::Invocation& call) {
  log::out("[Cleanup] 🧹 Manual database cleanup requested...");
  shell::run_data_command<DbPool>(shell, call, [](PooledConnection& conn) -> shell::CommandResult {
    auto report = run_db_janitor(*conn);
    if (!report) return std::unexpected(report.error());
    return cleanup_json(*report);
  });
}

void get_wal_status(shell::Shell& shell, shell::Invocation& call) {
  shell::run_data_command<DbPool>(
      shell, call, [](PooledConnection& conn) -> shell::CommandResult { return wal_status_json(query_wal_status(*conn)); });
}

void force_wal_checkpoint(shell::Shell& shell, shell::Invocation& call) {
  std::string mode = shell::Args(call.name, call.args).opt<std::string>("mode").value_or("PASSIVE");
  log::out("[WAL] 🔄 Manual checkpoint requested (mode: {})", mode);
  shell::run_data_command<DbPool>(shell, call, [mode = std::move(mode)](PooledConnection& conn) -> shell::CommandResult {
    return wal_status_json(wal_checkpoint(*conn, mode));
  });
}

}  // namespace

void register_maintenance_commands(shell::Shell& shell) {
  shell.add_command("get_db_stats", get_db_stats);
  shell.add_command("clear_database", clear_database);
  shell.add_command("rebuild_fts_index", rebuild_fts_index);
  shell.add_command("cleanup_database", cleanup_database);
  shell.add_command("get_wal_status", get_wal_status);
  shell.add_command("force_wal_checkpoint", force_wal_checkpoint);
  shell.add_command("backfill_asset_metadata", backfill_asset_metadata);
}

}  // namespace orlix::app
