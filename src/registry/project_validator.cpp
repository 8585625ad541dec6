#include "registry/project_validator.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "registry/project_probes.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::registry {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

using db::sql::execute;

bool metadata_readable(const std::string& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

struct ProjectPath {
  std::int64_t id;
  std::string path;
};

std::expected<std::vector<ProjectPath>, std::string> read_project_paths(db::Connection& conn) {
  auto st = conn.prepare("SELECT id, path FROM projects");
  if (!st) return std::unexpected("Failed to prepare statement: " + st.error());
  std::vector<ProjectPath> out;
  db::sql::Rows rows(*st);
  for (const db::Statement& row : rows) {
    db::RowReader r(row);
    ProjectPath path{r.int64(0), r.text(1)};
    if (r.error()) return std::unexpected("Failed to collect projects: " + *r.error());
    out.push_back(std::move(path));
  }
  if (rows.error())
    return std::unexpected((rows.count() == 0 ? "Failed to query projects: " : "Failed to collect projects: ") +
                           *rows.error());
  return out;
}

struct Candidate {
  std::int64_t id;
  std::string path;
  std::optional<std::string> drive_letter;
  std::optional<std::int64_t> last_seen_at;
};

std::expected<std::vector<Candidate>, std::string> read_candidates(db::Connection& conn, std::int64_t age_limit) {
  auto st = conn.prepare(
      "SELECT id, path, drive_letter, last_seen_at FROM projects WHERE is_accessible = 0 AND (is_deleted = 0 OR "
      "is_deleted IS NULL) AND (last_seen_at IS NULL OR last_seen_at < ?)");
  if (!st) return std::unexpected("Failed to prepare statement: " + st.error());
  st->bind(1, age_limit);
  std::vector<Candidate> out;
  db::sql::Rows rows(*st);
  for (const db::Statement& row : rows) {
    db::RowReader r(row);
    Candidate c{r.int64(0), r.text(1), r.opt_text(2), r.opt_int64(3)};
    if (!r.error()) out.push_back(std::move(c));
  }
  // What was read before a later failure is still worth checking.
  if (rows.error() && rows.count() == 0) return std::unexpected("Failed to query candidates: " + *rows.error());
  return out;
}

// The three statements that take a project out of the library. The assets' and the project's
// cascading keys and triggers take the rest: links, search-index rows, sources, memberships,
// tag assignments and the project's root collection. Runs inside the caller's transaction.
std::expected<std::int64_t, std::string> delete_project_rows(db::Connection& conn, std::int64_t id) {
  ORLIX_TRY(execute(conn, "DELETE FROM pending_uuid_writes WHERE project_id = ?", id));
  ORLIX_TRY(execute(conn, "DELETE FROM assets WHERE project_id = ?", id));
  return execute(conn, "DELETE FROM projects WHERE id = ?", id);
}

// One project out in one transaction: a project whose assets went while its row stayed (with
// its old count) would be lost data, so a failing step leaves everything as it was.
std::expected<std::int64_t, std::string> remove_in_transaction(db::Connection& conn, std::int64_t id) {
  auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(tx.error());
  auto removed = delete_project_rows(conn, id);
  if (!removed) return removed;
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return removed;
}

std::string last_seen_text(const std::optional<std::int64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

std::expected<ProjectValidationSummary, std::string> validate_all_projects(db::Connection& conn) {
  log::out("[Project Validator] 🔍 Starting validation of all projects...");
  const std::int64_t now = clock::unix_seconds();
  auto rows = read_project_paths(conn);
  if (!rows) return std::unexpected(rows.error());

  ProjectValidationSummary summary;
  summary.total = rows->size();
  for (const auto& row : *rows) {
    const auto drive = drive_letter_of(row.path);
    const bool accessible = is_project_path_accessible(row.path);
    const bool drive_available = !drive || is_drive_available(*drive);
    std::expected<std::int64_t, std::string> done;
    if (drive_available && accessible) {
      done = execute(conn,
                     "UPDATE projects SET last_seen_at = ?, last_validated_at = ?, is_accessible = 1, drive_letter = ? "
                     "WHERE id = ?",
                     now, now, drive, row.id);
      ++summary.accessible;
    } else {
      done = execute(conn, "UPDATE projects SET last_validated_at = ?, is_accessible = 0, drive_letter = ? WHERE id = ?",
                     now, drive, row.id);
      ++(drive_available ? summary.inaccessible : summary.drive_disconnected);
    }
    if (!done) return std::unexpected(fmt::format("Failed to update project {}: {}", row.id, done.error()));
  }
  log::out("[Project Validator] ✅ Validation complete: {} total, {} accessible, {} inaccessible, {} drive disconnected",
           summary.total, summary.accessible, summary.inaccessible, summary.drive_disconnected);
  return summary;
}

std::expected<ProjectGcSummary, std::string> collect_dead_projects(db::Connection& conn, std::int64_t max_age_days) {
  // Ages past this many days would overflow the limit in seconds; they all mean "never".
  constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / kSecondsPerDay;
  const std::int64_t days = std::clamp<std::int64_t>(max_age_days, 0, kMaxDays);
  log::out("[GC] 🗑️ Starting SOFT garbage collection (max age: {} days)...", days);
  const std::int64_t now = clock::unix_seconds();
  std::int64_t age_limit = 0;
  if (__builtin_sub_overflow(now, days * kSecondsPerDay, &age_limit)) age_limit = std::numeric_limits<std::int64_t>::min();

  auto candidates = read_candidates(conn, age_limit);
  if (!candidates) return std::unexpected(candidates.error());
  ProjectGcSummary summary;
  if (candidates->empty()) {
    log::out("[GC] ✅ No candidates for garbage collection");
    return summary;
  }
  log::out("[GC] 🔍 Checking {} candidates...", candidates->size());
  summary.checked = candidates->size();

  for (const auto& c : *candidates) {
    // An unplugged drive or a cloud client may bring the project back: never trash those.
    if (c.drive_letter && !is_drive_available(*c.drive_letter)) {
      log::out("[GC] ⏭️ Skipping {} - drive disconnected", c.path);
      ++summary.skipped_drive;
    } else if (is_likely_cloud_path(c.path)) {
      log::out("[GC] ☁️ Skipping {} - likely cloud storage path", c.path);
      ++summary.skipped_cloud;
    } else if (!metadata_readable(c.path)) {
      log::out("[GC] 📦 Soft-deleting project: {} (last seen: {})", c.path, last_seen_text(c.last_seen_at));
      if (auto r = execute(conn, "UPDATE projects SET is_deleted = 1, deleted_at = ? WHERE id = ?", now, c.id); r) {
        ++summary.soft_deleted;
        log::out("[GC] 📦 Soft-deleted project id={} (can be restored)", c.id);
      } else {
        log::err("[GC] ❌ Failed to soft-delete project {}: {}", c.id, r.error());
      }
    } else if (is_cloud_placeholder(c.path)) {
      log::out("[GC] ☁️ Skipping {} - cloud placeholder (Online-Only)", c.path);
      ++summary.skipped_cloud;
    } else {
      log::out("[GC] 🔄 Project became accessible again: {}", c.path);
      auto r = execute(conn,
                       "UPDATE projects SET is_accessible = 1, last_seen_at = ?, is_deleted = 0, deleted_at = NULL WHERE "
                       "id = ?",
                       now, c.id);
      // A failed restore is left to the next validation; only real restores are counted.
      if (r) ++summary.restored;
    }
  }
  log::out("[GC] 📊 Results: checked={}, soft_deleted={}, restored={}, skipped_cloud={}, skipped_drive={}",
           summary.checked, summary.soft_deleted, summary.restored, summary.skipped_cloud, summary.skipped_drive);
  return summary;
}

std::expected<std::vector<DeletedProjectRecord>, std::string> list_deleted_projects(db::Connection& conn) {
  auto st = conn.prepare(
      "SELECT id, name, path, engine_version, asset_count, deleted_at FROM projects WHERE is_deleted = 1 ORDER BY "
      "deleted_at DESC NULLS LAST, name ASC");
  if (!st) return std::unexpected(st.error());
  std::vector<DeletedProjectRecord> out;
  db::sql::Rows rows(*st);
  for (const db::Statement& row : rows) {
    db::RowReader r(row);
    DeletedProjectRecord rec{r.int64(0), r.text(1), r.text(2), r.opt_text(3), r.int64(4), r.opt_int64(5)};
    if (r.error()) return std::unexpected(*r.error());
    out.push_back(std::move(rec));
  }
  if (rows.error()) return std::unexpected(*rows.error());
  return out;
}

std::expected<void, std::string> restore_deleted_project(db::Connection& conn, std::int64_t project_id) {
  auto r = execute(conn, "UPDATE projects SET is_deleted = 0, deleted_at = NULL WHERE id = ?", project_id);
  if (!r) return std::unexpected("Failed to restore project: " + r.error());
  if (conn.changes() == 0) return std::unexpected(fmt::format("Project {} not found", project_id));
  log::out("[GC] ✅ Restored project id={}", project_id);
  return {};
}

std::expected<std::uint64_t, std::string> purge_deleted_projects(db::Connection& conn) {
  log::out("[GC] 🗑️ Permanently deleting soft-deleted projects...");
  std::vector<std::int64_t> ids;
  {
    auto st = conn.prepare("SELECT id FROM projects WHERE is_deleted = 1");
    if (!st) return std::unexpected("Failed to prepare statement: " + st.error());
    // A failure mid-way: remove what was read.
    for (const db::Statement& row : db::sql::Rows(*st)) {
      db::RowReader r(row);
      std::int64_t id = r.int64(0);
      if (!r.error()) ids.push_back(id);
    }
  }
  if (ids.empty()) {
    log::out("[GC] ✅ No soft-deleted projects to permanently delete");
    return 0;
  }
  std::uint64_t count = 0;
  for (std::int64_t id : ids) {
    if (auto r = remove_in_transaction(conn, id); r) {
      ++count;
      log::out("[GC] ✅ Permanently deleted project id={}", id);
    } else {
      log::err("[GC] ❌ Failed to permanently delete project {}: {}", id, r.error());
    }
  }
  log::out("[GC] 📊 Permanently deleted {} projects", count);
  return count;
}

std::expected<void, std::string> delete_trashed_project(db::Connection& conn, std::int64_t project_id) {
  // The trash check and the removal share one transaction, so a project restored meanwhile
  // is never removed.
  auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Immediate);
  if (!tx) return std::unexpected("Failed to delete project: " + tx.error());
  std::optional<std::int64_t> flag;
  if (auto row = db::sql::first_row(conn, "SELECT is_deleted FROM projects WHERE id = ?", project_id)) {
    db::RowReader r(*row);
    std::int64_t v = r.int64(0);
    if (!r.error()) flag = v;
  }
  if (!flag) return std::unexpected(fmt::format("Project {} not found", project_id));
  if (*flag != 1) return std::unexpected(std::string("Project is not in trash. Use soft-delete first."));
  auto removed = delete_project_rows(conn, project_id);
  if (!removed) return std::unexpected("Failed to delete project: " + removed.error());
  if (auto c = tx->commit(); !c) return std::unexpected("Failed to delete project: " + c.error());
  log::out("[Trash] 🗑️ Permanently deleted project id={}", project_id);
  return {};
}

std::expected<bool, std::string> remove_project(db::Connection& conn, std::int64_t project_id) {
  auto removed = remove_in_transaction(conn, project_id);
  if (!removed) return std::unexpected("Failed to delete project: " + removed.error());
  return *removed > 0;
}

std::expected<bool, std::string> flip_project_favorite(db::Connection& conn, std::int64_t project_id) {
  // One statement flips and reads back, so two toggles at once each answer their own result.
  auto st = conn.prepare(
      "UPDATE projects SET is_favorite = CASE WHEN COALESCE(is_favorite, 0) = 0 THEN 1 ELSE 0 END WHERE id = ? "
      "RETURNING is_favorite");
  if (!st) return std::unexpected("Failed to toggle favorite: " + st.error());
  st->bind(1, project_id);
  auto row = st->step();
  if (!row) return std::unexpected("Failed to toggle favorite: " + row.error());
  if (!*row) return std::unexpected(std::string("Failed to read favorite state: Query returned no rows"));
  db::RowReader r(*st);
  const std::int32_t state = r.int32(0);
  if (auto done = st->run(); !done) return std::unexpected("Failed to toggle favorite: " + done.error());
  if (r.error()) return std::unexpected("Failed to read favorite state: " + *r.error());
  return state != 0;
}

}  // namespace orlix::registry
