/*
 * Keeps the ids stored in the database and those in the project files together when a file could
 * not be written at once. The retry pass purges the queue, loads what is left and tries each write
 * again, and the outcome decides whether an entry goes or stays with one more attempt. The
 * self-healing pass starts from the projects table instead and puts locked files into the same
 * queue, which links the two passes. Both load their rows into memory before they touch files or
 * change rows.
 */
#include "registry/pending_writes.hpp"

#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "platform/file_ops.hpp"
#include "registry/uproject.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::registry {

namespace sql = db::sql;

namespace {

// A purge that fails counts as having removed nothing; the pass goes on.
std::size_t purge(db::Connection& conn, std::string_view text, const auto&... values) {
  auto removed = sql::execute(conn, text, values...);
  return removed ? static_cast<std::size_t>(*removed) : 0;
}

// A copy of the row, so the query is finished before the pass writes files and queues entries.
struct StaleProject {
  std::int64_t id = 0;
  std::string uuid;
  std::string path;
};

// `limit` is a time in unix seconds, and a project never seen counts as stale. The comparison is
// strict: at time 10000 the limit is 6400, so a project last seen at 6399 is listed and one seen
// at 6400 is not.
std::expected<std::vector<StaleProject>, std::string> list_stale_projects(db::Connection& conn, std::int64_t limit) {
  auto st = sql::prepare_bound(
      conn,
      "SELECT id, uuid, path FROM projects WHERE uuid IS NOT NULL AND path IS NOT NULL AND (last_seen_at IS NULL OR "
      "last_seen_at < ?)",
      limit);
  if (!st) return std::unexpected("[Self-Heal] ❌ Failed to prepare statement: " + st.error());
  std::vector<StaleProject> out;
  sql::Rows rows(*st);
  for (const db::Statement& row : rows) {
    db::RowReader r(row);
    StaleProject project{r.int64(0), r.text(1), r.text(2)};
    if (!r.error()) out.push_back(std::move(project));  // rows of other types are passed over
  }
  // Nothing could be read at all: the query itself failed. A later failure keeps the rows read.
  if (rows.error() && rows.count() == 0)
    return std::unexpected("[Self-Heal] ❌ Failed to query projects: " + *rows.error());
  return out;
}

}  // namespace

// The old count is read by the inner SELECT before REPLACE removes the old row, so it survives: a
// first entry gets 0 + 1 = 1, and one that stood at 3 gets 4. The project id is bound twice, for
// the new row and for that lookup. `created_at` is left out on purpose of the statement's column
// list, so the new row takes the column's default and its age starts again.
std::expected<void, std::string> add_pending_uuid_write(db::Connection& conn, std::int64_t project_id,
                                                        const std::string& uuid, const std::string& uproject_path,
                                                        const std::optional<std::string>& last_error) {
  auto r = sql::execute(conn,
                        "INSERT OR REPLACE INTO pending_uuid_writes (project_id, uuid, uproject_path, last_error, "
                        "attempts) VALUES (?, ?, ?, ?, COALESCE((SELECT attempts FROM pending_uuid_writes WHERE "
                        "project_id = ?), 0) + 1)",
                        project_id, uuid, utf8::lossy_per_invalid_part(uproject_path), last_error, project_id);
  if (!r) return std::unexpected("Failed to add pending UUID write: " + r.error());
  log::out("[Pending UUID] 📝 Added: project_id={}, uuid={}", project_id, uuid);
  return {};
}

std::expected<void, std::string> remove_pending_uuid_write(db::Connection& conn, std::int64_t project_id) {
  auto r = sql::execute(conn, "DELETE FROM pending_uuid_writes WHERE project_id = ?", project_id);
  if (!r) return std::unexpected("Failed to remove pending UUID write: " + r.error());
  return {};
}

std::expected<std::vector<PendingUuidWrite>, std::string> list_pending_uuid_writes(db::Connection& conn) {
  auto st = conn.prepare(
      "SELECT project_id, uuid, uproject_path, attempts FROM pending_uuid_writes ORDER BY created_at");
  if (!st) return std::unexpected("Failed to prepare statement: " + st.error());
  std::vector<PendingUuidWrite> out;
  sql::Rows rows(*st);
  for (const db::Statement& row : rows) {
    db::RowReader r(row);
    // Braces evaluate the reads from left to right, and the reader is asked for an error once,
    // after all four. A row with a bad column is thus dropped whole.
    PendingUuidWrite write{r.int64(0), r.text(1), r.text(2), static_cast<std::int32_t>(r.int64(3))};
    if (!r.error()) out.push_back(std::move(write));  // rows of other types are passed over
  }
  // A failure after the first row keeps the rows read so far.
  if (rows.error() && rows.count() == 0) return std::unexpected("Failed to query pending writes: " + *rows.error());
  return out;
}

// The purges run before the list is loaded, so no expired, exhausted or orphaned entry is tried if
// they succeed. Their order also decides the counters: an entry both too old and out of attempts
// is counted under age only. The entries are held in a vector, which lets the loop delete their
// rows as it goes.
PendingUuidRetryStats process_pending_uuid_writes(db::Connection& conn) {
  PendingUuidRetryStats stats;
  // The modifier becomes "-7 days", which SQLite's datetime adds to the current time.
  stats.cleaned_ttl = purge(conn, "DELETE FROM pending_uuid_writes WHERE datetime(created_at) < datetime('now', ?)",
                            fmt::format("-{} days", kPendingUuidTtlDays));
  if (stats.cleaned_ttl > 0)
    log::out("[Pending UUID] 🗑️ Removed {} expired entries (TTL > {} days)", stats.cleaned_ttl,
             kPendingUuidTtlDays);
  // An entry at 9 attempts stays and gets one more try; at 10 it goes.
  stats.cleaned_attempts = purge(conn, "DELETE FROM pending_uuid_writes WHERE attempts >= ?", kPendingUuidMaxAttempts);
  if (stats.cleaned_attempts > 0)
    log::out("[Pending UUID] 🗑️ Removed {} entries (attempts >= {})", stats.cleaned_attempts,
             kPendingUuidMaxAttempts);
  stats.cleaned_orphaned = purge(conn,
                                 "DELETE FROM pending_uuid_writes WHERE project_id NOT IN (SELECT id FROM projects)");
  if (stats.cleaned_orphaned > 0)
    log::out("[Pending UUID] 🗑️ Removed {} orphaned entries (project deleted)", stats.cleaned_orphaned);

  auto entries = list_pending_uuid_writes(conn);
  if (!entries) {
    log::err("[Pending UUID] ❌ Failed to get pending writes: {}", entries.error());
    return stats;
  }
  if (entries->empty()) return stats;
  log::out("[Pending UUID] 🔄 Processing {} pending writes...", entries->size());

  for (const auto& entry : *entries) {
    // Without the file there is nothing to write to, so the entry is removed at once instead of
    // using up its attempts. It still counts as failed.
    if (!platform::metadata_readable(entry.uproject_path)) {
      log::out("[Pending UUID] 🗑️ File no longer exists, removing: {}", entry.uproject_path);
      (void)remove_pending_uuid_write(conn, entry.project_id);
      ++stats.failed;
      continue;
    }
    // The id queued with the entry, which is the one the project had when the write failed.
    const auto outcome = write_project_uuid(entry.uproject_path, entry.uuid);
    switch (outcome.kind()) {
      case UuidWriteOutcome::Kind::Written:
        log::out("[Pending UUID] ✅ Written: {} -> {}", entry.uuid, entry.uproject_path);
        (void)remove_pending_uuid_write(conn, entry.project_id);
        ++stats.success;
        break;
      // The row is updated in place rather than queued anew: a new entry would get a fresh
      // creation time and never reach the age limit while the passes kept running.
      case UuidWriteOutcome::Kind::Locked: {
        // The count the row will have after the update below. From 8 it logs 9/10; from 9 it
        // reaches 10, and the purge of the next pass drops the entry.
        const int attempt = entry.attempts + 1;
        if (attempt < kPendingUuidMaxAttempts)
          log::out("[Pending UUID] ⏳ Still locked (attempt {}/{}): {}", attempt, kPendingUuidMaxAttempts,
                   outcome.message());
        else
          log::out("[Pending UUID] ⚠️ Max attempts reached ({}), will be removed next time: {}", attempt,
                   outcome.message());
        (void)sql::execute(conn, "UPDATE pending_uuid_writes SET attempts = attempts + 1 WHERE project_id = ?",
                           entry.project_id);
        ++stats.failed;
        break;
      }
      // Further tries are taken to be pointless, so the entry leaves the queue on its first such
      // outcome.
      case UuidWriteOutcome::Kind::ReadOnly:
        log::out("[Pending UUID] ⚠️ Read-only (permanent failure), removing: {}", entry.uproject_path);
        (void)remove_pending_uuid_write(conn, entry.project_id);
        ++stats.failed;
        break;
      // Uses up an attempt just as a locked file does, and also stores the new error text in the
      // row.
      case UuidWriteOutcome::Kind::Failed:
        log::err("[Pending UUID] ❌ Error: {}", outcome.message());
        (void)sql::execute(
            conn, "UPDATE pending_uuid_writes SET last_error = ?, attempts = attempts + 1 WHERE project_id = ?",
            outcome.message(), entry.project_id);
        ++stats.failed;
        break;
    }
  }

  const std::size_t cleaned = stats.cleaned_ttl + stats.cleaned_attempts + stats.cleaned_orphaned;
  if (stats.success != 0 || stats.failed != 0 || cleaned != 0)
    log::out("[Pending UUID] 📊 Results: {} success, {} failed, {} cleaned (ttl={}, attempts={}, orphaned={})",
             stats.success, stats.failed, cleaned, stats.cleaned_ttl, stats.cleaned_attempts, stats.cleaned_orphaned);
  return stats;
}

// A failed listing gives a result with one error and zeros elsewhere. The pass does not update
// `last_seen_at`, so a healed project may be looked at again next time; its file then holds the id
// and is left alone.
SelfHealStats self_heal_project_uuids(db::Connection& conn) {
  auto projects = list_stale_projects(conn, clock::unix_seconds() - kSelfHealStaleSeconds);
  if (!projects) {
    log::err_line(projects.error());
    return {.errors = 1};
  }
  SelfHealStats stats;
  if (projects->empty()) return stats;
  log::out("[Self-Heal] 🔍 Checking {} stale projects (not seen in last hour)...", projects->size());

  for (const auto& project : *projects) {
    if (!platform::metadata_readable(project.path)) continue;  // gone: validation's business
    ++stats.checked;
    auto file_uuid = read_project_uuid(project.path);
    if (!file_uuid) {
      log::err("[Self-Heal] ❌ Error reading .uproject {}: {}", project.path, file_uuid.error());
      ++stats.errors;
      continue;
    }
    // Two levels: the outer one says the file could be read, checked above, and the inner one that
    // it holds an id.
    if (*file_uuid) {
      // Another id in the file is the user's business (a replaced project, a hand edit):
      // it is reported, never overwritten.
      if (**file_uuid != project.uuid)
        log::out("[Self-Heal] ⚠️ UUID mismatch for {}: DB={}, disk={}", project.path, project.uuid, **file_uuid);
      continue;
    }
    log::out("[Self-Heal] 🔧 UUID missing from .uproject, restoring: {} -> {}", project.uuid, project.path);
    const auto outcome = write_project_uuid(project.path, project.uuid);
    switch (outcome.kind()) {
      case UuidWriteOutcome::Kind::Written:
        log::out("[Self-Heal] ✅ Restored UUID: {}", project.uuid);
        ++stats.healed;
        break;
      // Counted neither as healed nor as an error, since the retry pass takes over. If a later
      // pass finds the file still locked, the same entry is queued again with one more attempt.
      case UuidWriteOutcome::Kind::Locked:
        log::out("[Self-Heal] ⏳ File locked, adding to pending: {}", outcome.message());
        (void)add_pending_uuid_write(conn, project.id, project.uuid, project.path, outcome.message());
        break;
      // Not queued, because the retry pass would drop a read-only file at once.
      case UuidWriteOutcome::Kind::ReadOnly:
        log::out("[Self-Heal] ⚠️ File read-only: {}", project.path);
        ++stats.errors;
        break;
      case UuidWriteOutcome::Kind::Failed:
        log::err("[Self-Heal] ❌ Error restoring UUID: {}", outcome.message());
        ++stats.errors;
        break;
    }
  }
  // A pass that only checked projects prints no results line.
  if (stats.healed != 0 || stats.errors != 0)
    log::out("[Self-Heal] 📊 Results: checked={}, healed={}, errors={}", stats.checked, stats.healed, stats.errors);
  return stats;
}

}  // namespace orlix::registry
