/*
 * Turns project files found on disk into registry rows and indexing jobs. `describe_project`
 * gathers one project's facts from the file system alone, and `run_hint_collection` takes a list
 * of such facts, has `merge_project_hints` write them in one transaction, then opens the link-data
 * folders to the shell, emits the change event and queues the projects that hold assets. The merge
 * comes first: when it fails, nothing is emitted or queued. Failures after it are logged for the
 * project or event concerned and the rest goes on.
 */
#include "indexer/project_hints.hpp"

#include <algorithm>
#include <system_error>

#include "db/changes.hpp"
#include "db/pool.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "indexer/events.hpp"
#include "indexer/index_queue.hpp"
#include "registry/engine_version.hpp"
#include "registry/events.hpp"
#include "registry/project_files.hpp"
#include "registry/project_probes.hpp"
#include "registry/registration.hpp"
#include "shell/asset_folders.hpp"
#include "shell/command.hpp"
#include "util/ascii.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::indexer {

namespace fs = std::filesystem;

namespace {

using registry::kProjectsChanged;

}  // namespace

// Looks in two steps: a flat listing decides whether the link folder holds anything of interest,
// and only then is the whole tree walked to count records. A folder that is missing or can't be
// opened sets `ec`, which ends the first loop at once and leaves the flag false and the count 0.
ScannedProject describe_project(const fs::path& uproject) {
  ScannedProject p;
  p.path = uproject.string();
  p.name = uproject.stem().string();
  if (p.name.empty() || !utf8::is_valid(p.name)) p.name = "Unknown";
  p.engine_version = registry::read_uproject_engine_version(p.path);
  const fs::path link = registry::link_data_folder(uproject.parent_path());
  std::error_code ec;
  for (fs::directory_iterator it(link, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name != "orlix_id.json" && !name.ends_with(".tmp")) {
      p.has_orlix_link = true;
      break;
    }
  }
  if (!p.has_orlix_link) return p;
  fs::recursive_directory_iterator it(link, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "orlix_id.json" || !(name.ends_with(".json") || name.ends_with(".JSON"))) continue;
    // A folder named like a record is not counted. An error here does not end the count, since the
    // increment that follows sets `ec` anew.
    if (!it->is_regular_file(ec)) continue;
    if (p.orlix_asset_count < UINT32_MAX) ++p.orlix_asset_count;
  }
  return p;
}

// Each project is registered on its own: one whose upsert fails is logged and left out of both
// counts, while the others are still committed. An error is returned only when the connection, the
// start of the transaction or the commit fails.
std::expected<MergeOutcome, std::string> merge_project_hints(db::DbPool& pool,
                                                             const std::vector<ScannedProject>& projects) {
  // Probes first: a share that answers slowly costs its wait here, outside the transaction.
  struct Probe {
    bool accessible;
    std::optional<std::string> drive;
    std::optional<std::string> preview;
  };
  // Filled in the order of `projects`, so `probes[i]` belongs to `projects[i]` in the loop below.
  std::vector<Probe> probes;
  probes.reserve(projects.size());
  for (const auto& p : projects)
    probes.push_back({registry::is_project_path_accessible(p.path), registry::drive_letter_of(p.path),
                      registry::find_project_preview(p.path)});

  auto lease = ORLIX_TRY_WITH(pool.get(), "Failed to get DB connection from pool: {}");
  db::Connection& conn = *lease;
  // Immediate takes the write lock at the start, so no other writer can slip in between the look
  // for an existing row and the upsert.
  auto tx = ORLIX_TRY_WITH(db::Transaction::begin(conn, db::Transaction::Kind::Immediate),
                           "Failed to start transaction: {}");
  const std::int64_t now = std::max<std::int64_t>(0, orlix::clock::unix_seconds());
  MergeOutcome outcome;
  // What the look saw (when, whether reachable, on which drive, its picture) is bookkeeping; a
  // project added or renamed is a change, and then the commit counts as one.
  bool changed = false;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const auto& p = projects[i];
    const auto& probe = probes[i];
    // Asked before the upsert, because afterwards the row is there in both cases and new could not
    // be told from known.
    bool existed = false;
    if (auto st = conn.prepare("SELECT id FROM projects WHERE path = ?")) {
      auto row = st->bind(1, p.path).step();
      existed = row && *row;
    }
    const std::int64_t rows_before = conn.total_changes();
    auto id = registry::upsert_project(conn, p.name, p.path, p.engine_version);
    if (!id) {
      log::err("[Hint Collection] Failed to upsert project {}: {}", p.path, id.error());
      continue;
    }
    if (existed) {
      ++outcome.updated;
    } else {
      ++outcome.added;
      (void)db::sql::execute(
          conn, "INSERT INTO project_sources (project_id, source_type, discovered_at) VALUES (?, 'scan', ?)", *id, now);
    }
    // Compared before the metadata update below, so that update's own row never counts as a
    // change. With 40 before, a known project whose upsert writes nothing stays at 40 and leaves
    // `changed` as it was; a new one moves the count on.
    changed = changed || conn.total_changes() != rows_before;
    // An unreachable project keeps its old `last_seen_at`; only the time of the check moves on.
    // Drive and preview are overwritten either way, with null when the probe found none.
    auto updated = probe.accessible
                       ? db::sql::execute(conn,
                                          "UPDATE projects SET last_seen_at = ?, last_validated_at = ?, "
                                          "is_accessible = 1, drive_letter = ?, preview_path = ? WHERE id = ?",
                                          now, now, probe.drive, probe.preview, *id)
                       : db::sql::execute(conn,
                                          "UPDATE projects SET last_validated_at = ?, is_accessible = 0, "
                                          "drive_letter = ?, preview_path = ? WHERE id = ?",
                                          now, probe.drive, probe.preview, *id);
    if (!updated) log::err("[Hint Collection] Failed to update project metadata {}: {}", p.path, updated.error());
  }
  // Held across the commit only, and only when no project row changed; it has to exist before
  // `commit` and end right after it. One changed project is enough to make the whole commit count
  // as a change.
  std::optional<db::Bookkeeping> seen;
  if (!changed) seen.emplace();
  ORLIX_TRY_WITH(tx.commit(), "Failed to commit transaction: {}");
  seen.reset();
  log::out("[Hint Collection] Merged: {} new, {} updated", outcome.added, outcome.updated);
  return outcome;
}

void run_hint_collection(shell::Shell& app, const std::vector<ScannedProject>& projects, const AiHandles& ai) {
  // Pointers into `projects`, not copies: the list must stay as it is until the last job is
  // queued.
  std::vector<const ScannedProject*> linked;
  for (const auto& p : projects)
    if (p.has_orlix_link && p.orlix_asset_count > 0) linked.push_back(&p);
  log::out("[Hint Collection] 🔍 Found {} projects with OrlixLinkData to index:", linked.size());
  for (const auto* p : linked)
    log::out("[Hint Collection]    - {} ({} assets) at {}", p->name, p->orlix_asset_count, p->path);

  auto merged = merge_project_hints(*app.state<db::DbPool>(), projects);
  if (!merged) {
    log::err("[Hint Collection] Error merging hints: {}", merged.error());
    return;
  }
  // Registered now: their pictures are readable without a restart.
  if (auto folders = app.try_state<shell::AssetFolders>())
    for (const auto& p : projects)
      if (auto folder = registry::link_data_folder_of(p.path)) folders->allow_dir(*folder);
  if (merged->added > 0 || merged->updated > 0) {
    log::out("[Hint Collection] 📢 Emitting {}", kProjectsChanged.name);
    if (auto r = shell::emit_event(app, kProjectsChanged, nullptr); !r)
      log::err("[Hint Collection] Failed to emit event: {}", r.error());
  }
  // Without linked projects the data-changed event at the end is not sent either.
  if (linked.empty()) return;
  log::out("[Hint Collection] 🚀 Starting auto-indexing of {} projects...", linked.size());
  auto queue = app.state<IndexQueue>();
  for (const auto* p : linked) {
    log::out("[Hint Collection] 📦 Enqueueing: {} ({} assets)", p->name, p->orlix_asset_count);
    // Three answers: an error, false when the project is already queued, true when it was added.
    // None of them stops the loop. The job carries a pointer to `app`, which therefore has to
    // outlive it.
    auto queued = queue->enqueue(IndexJob{p->path, p->name, p->engine_version, &app, ai});
    if (!queued)
      log::err("[Hint Collection] ⚠️ Failed to enqueue {}: {}", p->name, queued.error());
    else if (!*queued)
      log::out("[Hint Collection] ⏭️ {} already in queue", p->name);
  }
  (void)shell::emit_event(app, kOrlixDataChanged, nullptr);
}

}  // namespace orlix::indexer
