/*
 * Two passes keep the `projects` table in step with the disk, and they meet in the columns
 * `is_accessible`, `last_seen_at` and `drive_letter`. Validation probes the path of each row and
 * stores the result; collection selects rows already stored as inaccessible with an old or absent
 * last sighting, then probes again before it acts. Collection therefore sees a project that
 * vanished only after a validation has recorded it. Each pass copies its rows into a vector first,
 * so the select is over before updates to the same table begin. Deletion here is a flag: no row or
 * file is removed.
 */
#include "registry/project_validator.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "db/changes.hpp"
#include "db/row_reader.hpp"
#include "db/sql.hpp"
#include "platform/file_ops.hpp"
#include "registry/project_probes.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace orlix::registry {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

using db::sql::execute;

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
    // Checked before the row is kept: one unreadable column fails the whole read, whereas
    // `read_candidates` merely leaves such a row out.
    if (r.error()) return std::unexpected("Failed to collect projects: " + *r.error());
    out.push_back(std::move(path));
  }
  // The loop ends the same way at the last row and on a failure, so the error has to be asked for
  // afterwards.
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
  // A NULL `last_seen_at` qualifies under any limit, while a NULL `is_accessible` does not match.
  // The comparison is strict: a project last seen exactly at the limit stays.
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

std::string last_seen_text(const std::optional<std::int64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

std::expected<ProjectValidationSummary, std::string> validate_all_projects(db::Connection& conn) {
  log::out("[Project Validator] 🔍 Starting validation of all projects...");
  // One clock reading serves the whole pass, so all rows it updates carry the same time.
  const std::int64_t now = clock::unix_seconds();
  auto rows = read_project_paths(conn);
  if (!rows) return std::unexpected(rows.error());

  ProjectValidationSummary summary;
  summary.total = rows->size();
  // What the look found is bookkeeping: no reason for the stop to copy the library.
  const db::Bookkeeping bookkeeping;
  for (const auto& row : *rows) {
    const auto drive = drive_letter_of(row.path);
    const bool accessible = is_project_path_accessible(row.path);
    // A path without a drive letter counts as available, so its failure is tallied as
    // inaccessible, not as a disconnected drive.
    const bool drive_available = !drive || is_drive_available(*drive);
    std::expected<std::int64_t, std::string> done;
    if (drive_available && accessible) {
      done = execute(conn,
                     "UPDATE projects SET last_seen_at = ?, last_validated_at = ?, is_accessible = 1, drive_letter = ? "
                     "WHERE id = ?",
                     now, now, drive, row.id);
      ++summary.accessible;
    } else {
      // `last_seen_at` is left alone on purpose: collection measures age from the last successful
      // sighting, and touching it here would keep a lost project young forever.
      done = execute(conn,
                     "UPDATE projects SET last_validated_at = ?, is_accessible = 0, drive_letter = ? WHERE id = ?", now,
                     drive, row.id);
      ++(drive_available ? summary.inaccessible : summary.drive_disconnected);
    }
    // The first failed update ends the pass and discards the counts; later rows are not probed.
    if (!done) return std::unexpected(fmt::format("Failed to update project {}: {}", row.id, done.error()));
  }
  log::out("[Project Validator] ✅ Validation complete: {} total, {} accessible, {} inaccessible, {} drive disconnected",
           summary.total, summary.accessible, summary.inaccessible, summary.drive_disconnected);
  return summary;
}

std::expected<ProjectGcSummary, std::string> collect_dead_projects(db::Connection& conn, std::int64_t max_age_days) {
  // Ages past this many days would overflow the limit in seconds; they all mean "never".
  constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / kSecondsPerDay;
  // A negative age becomes 0, which puts the limit at the present second.
  const std::int64_t days = std::clamp<std::int64_t>(max_age_days, 0, kMaxDays);
  log::out("[GC] 🗑️ Starting SOFT garbage collection (max age: {} days)...", days);
  const std::int64_t now = clock::unix_seconds();
  std::int64_t age_limit = 0;
  // With 30 days and a clock of 1700000000, the limit is 1700000000 - 2592000 = 1697408000. Should
  // the subtraction overflow, the lowest value is used; no stored time lies below it, so only rows
  // never seen match.
  if (__builtin_sub_overflow(now, days * kSecondsPerDay, &age_limit))
    age_limit = std::numeric_limits<std::int64_t>::min();

  auto candidates = read_candidates(conn, age_limit);
  if (!candidates) return std::unexpected(candidates.error());
  ProjectGcSummary summary;
  if (candidates->empty()) {
    log::out("[GC] ✅ No candidates for garbage collection");
    return summary;
  }
  log::out("[GC] 🔍 Checking {} candidates...", candidates->size());
  summary.checked = candidates->size();

  // The order of the tests matters: a file on an absent drive also looks missing, so drive and
  // cloud path are ruled out before a failed metadata probe may count as deletion.
  for (const auto& c : *candidates) {
    // An unplugged drive or a cloud client may bring the project back: never trash those.
    if (c.drive_letter && !is_drive_available(*c.drive_letter)) {
      log::out("[GC] ⏭️ Skipping {} - drive disconnected", c.path);
      ++summary.skipped_drive;
    } else if (is_likely_cloud_path(c.path)) {
      log::out("[GC] ☁️ Skipping {} - likely cloud storage path", c.path);
      ++summary.skipped_cloud;
    } else if (!platform::metadata_readable(c.path)) {
      log::out("[GC] 📦 Soft-deleting project: {} (last seen: {})", c.path, last_seen_text(c.last_seen_at));
      if (auto r = execute(conn, "UPDATE projects SET is_deleted = 1, deleted_at = ? WHERE id = ?", now, c.id); r) {
        ++summary.soft_deleted;
        log::out("[GC] 📦 Soft-deleted project id={} (can be restored)", c.id);
      } else {
        // A failed update is only logged and the loop goes on, so the result counters can add up
        // to less than `checked`.
        log::err("[GC] ❌ Failed to soft-delete project {}: {}", c.id, r.error());
      }
    } else if (is_cloud_placeholder(c.path)) {
      // Its metadata can be read, so it is not gone, but the row stays unchanged and remains a
      // candidate for the next collection.
      log::out("[GC] ☁️ Skipping {} - cloud placeholder (Online-Only)", c.path);
      ++summary.skipped_cloud;
    } else {
      // The fresh `last_seen_at` and the accessible flag take the row out of the candidate query.
      log::out("[GC] 🔄 Project became accessible again: {}", c.path);
      auto r = execute(
          conn,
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

}  // namespace orlix::registry
