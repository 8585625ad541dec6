#include "db/migrations.hpp"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>

#include "db/migration_steps.hpp"
#include "db/pending_indexes.hpp"
#include "db/schema.hpp"
#include "db/transaction.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace {

using migration::column_exists;
using migration::mlog;
using StepResult = migration::StepResult;

// The step and its version row commit together or not at all, so a failed step leaves no
// half-applied change behind and the next start runs it again from its beginning.
StepResult apply_step(Connection& c, const migration::Step& step, const MigrationServices& services) {
  Transaction tx = ORLIX_TRY(Transaction::begin(c, Transaction::Kind::Immediate));
  ORLIX_TRY(step.run(c, services));
  auto recorded = set_schema_version(c, step.version, step.description);
  ORLIX_TRY(tx.commit());
  if (recorded) {
    mlog("✅ Schema version updated to {}", step.version);
  } else {
    log::err("[DB Migration] ⚠️ Failed to set schema version to {}: {}", step.version, recorded.error());
  }
  return {};
}

// The text of a step that ran out of room, with how much more the library's disk needs: a step
// may rewrite each page of the library once (its log holds the old pages while the file grows by
// the new), so it needs about the library's size free. Other failures keep their text.
std::string with_room_needed(Connection& c, const std::string& error) {
  if (error.find("database or disk is full") == std::string::npos) return error;
  const char* name = sqlite3_db_filename(c.raw(), "main");
  if (name == nullptr || *name == '\0') return error;
  std::error_code ec;
  const std::uint64_t library = std::filesystem::file_size(name, ec);
  if (ec) return error;
  struct statvfs vfs {};
  const std::filesystem::path dir = std::filesystem::path(name).parent_path();
  if (::statvfs(dir.c_str(), &vfs) != 0) return error;
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  constexpr std::uint64_t kMB = std::uint64_t{1} << 20;
  const std::uint64_t more = std::max(library > free_bytes ? library - free_bytes : 0, kMB);
  return fmt::format("{} (about {} MB more are needed on {}, {} MB are free)", error, (more + kMB - 1) / kMB,
                     dir.string(), free_bytes / kMB);
}

bool library_has_no_tables(Connection& c) {
  auto n = c.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name <> 'schema_version'");
  return n && *n == 0;
}

}  // namespace

std::expected<int, std::string> get_schema_version(Connection& conn) {
  if (auto r = conn.exec(schema::kSchemaVersion); !r) {
    return std::unexpected("Failed to create schema_version table: " + r.error());
  }
  auto v = conn.query_int64("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  if (!v) return std::unexpected("Failed to get schema version: " + v.error());
  return static_cast<int>(*v);
}

std::expected<void, std::string> set_schema_version(Connection& conn, int version, const std::string& description) {
  auto st = conn.prepare("INSERT OR REPLACE INTO schema_version (version, applied_at, description) VALUES (?, ?, ?)");
  if (!st) return std::unexpected("Failed to set schema version: " + st.error());
  if (auto r = st->bind(1, version).bind(2, clock::unix_seconds()).bind(3, description).run(); !r) {
    return std::unexpected("Failed to set schema version: " + r.error());
  }
  return {};
}

std::expected<void, std::string> run_migrations(Connection& conn, const MigrationServices& services) {
  if (auto r = conn.exec(schema::kSchemaVersion); !r) {
    log::err("[DB Migration] ⚠️ Failed to create schema_version table: {}",
             "Failed to create schema_version table: " + r.error());
  }
  int version = 0;
  if (auto v = get_schema_version(conn)) {
    version = *v;
  } else if (!library_has_no_tables(conn)) {
    // Replaying every step on a populated library would fail later with a misleading cause.
    const std::string& e = v.error();
    return std::unexpected(e.starts_with("Failed to get schema version: ") ? e : "Failed to get schema version: " + e);
  }
  mlog("📊 Current schema version: {}", version);

  for (auto sql :
       {schema::kProjects, schema::kIdxProjectsUuid, schema::kPendingUuidWrites, schema::kAssets, schema::kTags}) {
    if (auto r = conn.exec(sql); !r) return r;
  }
  if (!column_exists(conn, "tags", "deleted")) {
    mlog("🔄 Adding 'deleted' column to existing tags table...");
    if (auto r = conn.exec("ALTER TABLE tags ADD COLUMN deleted INTEGER DEFAULT 0")) {
      mlog("✅ Added 'deleted' column to tags table");
    } else {
      log::err("[DB Migration] ⚠️ Failed to add deleted column: {}", r.error());
    }
  }
  for (auto sql : {schema::kAssetTags, schema::kCollections, schema::kAssetCollections}) {
    if (auto r = conn.exec(sql); !r) return r;
  }
  for (auto sql : schema::kBaseIndexes) {
    if (auto r = conn.exec(sql); !r) return r;
  }
  log::out("[Orlix DB] 📋 Таблиці створено (projects, assets, tags, asset_tags, collections, asset_collections)");

  if (auto r = conn.exec(schema::kSystemFlags); !r) return r;
  // By rows: SQLite's clear of a whole table rewrites its pages even when it is empty, which would
  // change the file at every start.
  if (auto r = conn.exec("DELETE FROM system_flags WHERE true")) {
    log::out("[DB Init] ✅ Cleared system_flags (removed any stuck flags from previous crash)");
  } else {
    log::err("[DB Init] ⚠️ Failed to clear system_flags (this is OK on very old DBs): {}", r.error());
  }

  if (version == 0) {
    if (auto r = set_schema_version(conn, 1, "Initial schema version")) {
      mlog("✅ Initial schema version set to 1");
    } else {
      log::err("[DB Migration] ⚠️ Failed to set initial schema version: {}", r.error());
    }
  }

  // Indexes a first pass set aside and did not live to build, before any step that may expect
  // them: the library answers without them, only slower, so a failure here is said and the next
  // pass tries again.
  if (auto r = build_pending_indexes(conn); !r)
    log::err("[DB Migration] ⚠️ Indexes left for the next pass: {}", r.error());

  for (const migration::Step& step : migration::steps()) {
    if (version >= step.version) continue;
    if (auto r = apply_step(conn, step, services); !r) {
      if (step.on_failure == migration::OnFailure::PassOn) return std::unexpected(with_room_needed(conn, r.error()));
      const std::string cause = with_room_needed(conn, r.error());
      log::err("[DB Migration] ❌ Migration v{} failed: {}", step.version, cause);
      return std::unexpected(fmt::format("Migration v{} failed: {}", step.version, cause));
    }
  }
  return {};
}

}  // namespace orlix::db
