#include "db/janitor.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "db/busy_wait.hpp"
#include "db/changes.hpp"
#include "db/connection_setup.hpp"
#include "db/content_sizes.hpp"
#include "db/elapsed.hpp"
#include "db/failed.hpp"
#include "db/fts.hpp"
#include "db/file_check.hpp"
#include "db/fts_recovery.hpp"
#include "db/pool.hpp"
#include "db/project_locks.hpp"
#include "db/recounts.hpp"
#include "db/schema.hpp"
#include "db/sql.hpp"
#include "db/system_ids.hpp"
#include "db/transaction.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace {

constexpr std::string_view kOrphanedTags = "DELETE FROM asset_tags WHERE asset_id NOT IN (SELECT id FROM assets)";
constexpr std::string_view kOrphanedCollectionLinks =
    "DELETE FROM asset_collections WHERE asset_id NOT IN (SELECT id FROM assets) OR collection_id NOT IN (SELECT id "
    "FROM collections)";
// Removes the empty leaves of every project tree; run until it removes nothing, so a chain
// of empty collections goes one level per run, the root last.
constexpr std::string_view kEmptyProjectCollections =
    "DELETE FROM collections WHERE is_system = 0 AND id NOT IN (" ORLIX_FAVORITES_ID_SQL ", " ORLIX_TRASH_ID_SQL
    ") AND ( id LIKE "
    "'project-%' OR id IN ( WITH RECURSIVE project_descendants AS ( SELECT id FROM collections WHERE id LIKE "
    "'project-%' UNION ALL SELECT c.id FROM collections c JOIN project_descendants pd ON c.parent_id = pd.id ) SELECT "
    "id FROM project_descendants ) ) AND id NOT IN (SELECT DISTINCT parent_id FROM collections WHERE parent_id IS NOT "
    "NULL) AND id NOT IN (SELECT DISTINCT collection_id FROM asset_collections)";
// Package rows that differ from their assets: rows of an asset that is gone, rows whose trash
// flag is not their asset's, and assets with an own package but no rows and no mark.
constexpr std::string_view kPackageRowDrift =
    "SELECT (SELECT COUNT(DISTINCT asset_id) FROM asset_content_sizes s WHERE NOT EXISTS (SELECT 1 FROM assets a "
    "WHERE a.id = s.asset_id) OR s.in_trash IS NOT (SELECT in_trash FROM assets a WHERE a.id = s.asset_id)) + "
    "(SELECT COUNT(*) FROM assets a WHERE a.source_rel_path IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
    "asset_content_sizes s WHERE s.asset_id = a.id) AND NOT EXISTS (SELECT 1 FROM content_sizes_stale m WHERE "
    "m.asset_id = a.id))";
// Marks every asset whose rows differ and drops rows without an asset; the marked assets are
// then written afresh from their rows.
constexpr std::string_view kMarkPackageRowDrift =
    "INSERT OR IGNORE INTO content_sizes_stale (asset_id) SELECT DISTINCT s.asset_id FROM asset_content_sizes s JOIN "
    "assets a ON a.id = s.asset_id WHERE s.in_trash IS NOT a.in_trash; INSERT OR IGNORE INTO content_sizes_stale "
    "(asset_id) SELECT id FROM assets a WHERE a.source_rel_path IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
    "asset_content_sizes s WHERE s.asset_id = a.id); DELETE FROM asset_content_sizes WHERE asset_id NOT IN (SELECT "
    "id FROM assets)";
constexpr std::string_view kCountGhosts = "SELECT COUNT(*) FROM assets_fts WHERE rowid NOT IN (SELECT id FROM assets)";
constexpr std::string_view kGhostIds = "SELECT rowid FROM assets_fts WHERE rowid NOT IN (SELECT id FROM assets)";
constexpr std::string_view kDeleteGhost = "DELETE FROM assets_fts WHERE rowid = ?";
// Each asset looks its row up by id: a list of the index's ids (NOT IN) held every id in
// memory, 9 MB at a million assets.
constexpr std::string_view kCountMissing =
    "SELECT COUNT(*) FROM assets a WHERE NOT EXISTS (SELECT 1 FROM assets_fts f WHERE f.rowid = a.id)";
// The empty project collections as the statement above finds them, each looked up through the
// indexes on parents and links, so that the check costs the collections, not the links.
constexpr std::string_view kEmptyProjectCollectionsByIndex =
    "DELETE FROM collections WHERE is_system = 0 AND id NOT IN (" ORLIX_FAVORITES_ID_SQL ", " ORLIX_TRASH_ID_SQL
    ") AND ( id "
    "LIKE 'project-%' OR id IN ( WITH RECURSIVE project_descendants AS ( SELECT id FROM collections WHERE id LIKE "
    "'project-%' UNION ALL SELECT c.id FROM collections c JOIN project_descendants pd ON c.parent_id = pd.id ) SELECT "
    "id FROM project_descendants ) ) AND NOT EXISTS (SELECT 1 FROM collections ch WHERE ch.parent_id = "
    "collections.id) AND NOT EXISTS (SELECT 1 FROM asset_collections ac WHERE ac.collection_id = collections.id)";
constexpr std::string_view kAnyEmptyProjectCollection =
    "SELECT EXISTS (SELECT 1 FROM collections WHERE is_system = 0 AND id NOT IN (" ORLIX_FAVORITES_ID_SQL
    ", " ORLIX_TRASH_ID_SQL
    ") AND ( id LIKE 'project-%' OR id IN ( WITH RECURSIVE project_descendants AS ( SELECT id FROM collections WHERE "
    "id LIKE 'project-%' UNION ALL SELECT c.id FROM collections c JOIN project_descendants pd ON c.parent_id = pd.id ) "
    "SELECT id FROM project_descendants ) ) AND NOT EXISTS (SELECT 1 FROM collections ch WHERE ch.parent_id = "
    "collections.id) AND NOT EXISTS (SELECT 1 FROM asset_collections ac WHERE ac.collection_id = collections.id))";
constexpr std::string_view kAnyStalePackage = "SELECT EXISTS (SELECT 1 FROM content_sizes_stale)";
constexpr std::string_view kAnyListedGhost = "SELECT EXISTS (SELECT 1 FROM fts_ghost_ids)";
// The listed ids a transaction of the run over changes takes at a time, so that other writers
// never wait long for the lock, and a stop comes between two of them.
constexpr int kListedGhostsPerTransaction = 1000;

// Keys whose rows differ between a counts table and the truth, either way (rows of zero count
// as absent). `key` names the key columns, `keys` how the distinct keys are counted.
std::string count_drift_sql(std::string_view truth, std::string_view table, std::string_view key,
                            std::string_view keys) {
  return fmt::format(
      "SELECT COUNT(DISTINCT {3}) FROM (SELECT * FROM (SELECT * FROM ({0}) EXCEPT SELECT {2}, assets, trashed FROM "
      "{1}) UNION ALL SELECT * FROM (SELECT {2}, assets, trashed FROM {1} WHERE assets <> 0 OR trashed <> 0 EXCEPT "
      "SELECT * FROM ({0})))",
      truth, table, key, keys);
}

// The search index's own fill, limited to the assets it lacks.
std::string add_missing_sql() {
  return fmt::format("{} WHERE NOT EXISTS (SELECT 1 FROM assets_fts f WHERE f.rowid = a.id)", fts::kPopulate);
}

// Runs a change; answers the rows it changed itself (not those of its triggers).
std::expected<std::uint64_t, std::string> changed_rows(Connection& conn, std::string_view sql) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return static_cast<std::uint64_t>(conn.changes());
}

// Counting never fails the run: a failed count is 0.
std::uint64_t count_or_zero(Connection& conn, std::string_view sql) {
  auto n = conn.query_int64(sql);
  return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

// Every ghost id is read before the first deletion, so no deletion runs while the reading
// statement is open. Answers the rows actually removed.
std::expected<std::uint64_t, std::string> delete_ghosts(Connection& conn) {
  std::vector<std::int64_t> ids;
  {
    auto st = conn.prepare(kGhostIds);
    if (!st) return failed("Failed to query ghost FTS", st.error());
    sql::Rows rows(*st);
    for (const Statement& row : rows) ids.push_back(row.column_int64(0));
    if (rows.error()) {
      if (rows.count() == 0) return failed("Failed to iterate ghost FTS", *rows.error());
      // The ghosts not read stay for the next run.
      log::err("[DB Janitor] ⚠️ Reading FTS ghosts stopped: {}", *rows.error());
    }
  }
  std::uint64_t removed = 0;
  for (std::int64_t id : ids) {
    auto st = conn.prepare(kDeleteGhost);
    auto r = st ? st->bind(1, id).run() : std::expected<void, std::string>(std::unexpected(st.error()));
    if (!r) {
      log::err("[DB Janitor] ⚠️ Failed to remove FTS ghost {}: {}", id, r.error());
      continue;
    }
    removed += static_cast<std::uint64_t>(conn.changes());
  }
  return removed;
}

// Lets another thread stop the run: SQLite asks the flag every few thousand steps of a
// statement, so even a long scan ends soon after a stop, and its transaction rolls back. A wait
// for another writer's lock asks it too, within the connection's own busy time-out.
class CancelHandler {
 public:
  CancelHandler(Connection& conn, const std::atomic<bool>* cancel) : conn_(conn), cancel_(cancel) {
    if (cancel_ == nullptr) return;
    auto* flag = const_cast<std::atomic<bool>*>(cancel_);
    sqlite3_progress_handler(
        conn_.raw(), 4000, [](void* f) { return static_cast<std::atomic<bool>*>(f)->load() ? 1 : 0; }, flag);
    busy_timeout_ms_ = conn_.busy_timeout_ms();
    busy_ = {flag, busy_timeout_ms_};
    sqlite3_busy_handler(
        conn_.raw(),
        [](void* arg, int tries) {
          const auto* busy = static_cast<const BusyWait*>(arg);
          constexpr int kStepMs = 10;
          if (busy->cancel->load() || tries * kStepMs >= busy->timeout_ms) return 0;
          note_waiting_writer();
          std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
          return 1;
        },
        &busy_);
  }
  ~CancelHandler() {
    if (cancel_ == nullptr) return;
    sqlite3_progress_handler(conn_.raw(), 0, nullptr, nullptr);
    conn_.busy_timeout(busy_timeout_ms_);
  }
  CancelHandler(const CancelHandler&) = delete;
  CancelHandler& operator=(const CancelHandler&) = delete;
  bool stopped() const { return cancel_ != nullptr && cancel_->load(); }

 private:
  struct BusyWait {
    const std::atomic<bool>* cancel = nullptr;
    int timeout_ms = 0;
  };
  Connection& conn_;
  const std::atomic<bool>* cancel_;
  int busy_timeout_ms_ = 0;
  BusyWait busy_;
};

void print_summary(const CleanupReport& report, std::chrono::steady_clock::time_point start) {
  if (report.total > 0) {
    log::out("[DB Janitor] ✅ Cleanup complete in {}. Total records processed: {}", elapsed_since(start), report.total);
  } else {
    log::out("[DB Janitor] ✅ Database is clean. No orphaned records found. ({})", elapsed_since(start));
  }
}

// The empty leaves of the project trees, level by level until none is left.
std::expected<std::uint64_t, std::string> remove_empty_project_collections(Connection& conn, std::string_view sql) {
  std::uint64_t collections = 0;
  while (true) {
    auto removed = changed_rows(conn, sql);
    if (!removed) return failed("Failed to clean empty project collections", removed.error());
    if (*removed == 0) break;
    collections += *removed;
  }
  if (collections > 0) log::out("[DB Janitor] 📁 Removed {} empty project collections", collections);
  return collections;
}

// The index rows of the assets that batch deletes removed, by their listed ids, and the list
// itself. Answers the rows removed.
std::expected<std::uint64_t, std::string> remove_listed_ghosts(Connection& conn, const CancelHandler& cancel) {
  std::uint64_t removed = 0;
  while (true) {
    if (cancel.stopped()) return std::unexpected(std::string(kJanitorStopped));
    auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
    if (!tx) return failed("Failed to start cleanup transaction", tx.error());
    std::vector<std::int64_t> ids;
    {
      auto st = conn.prepare(
          fmt::format("SELECT id FROM fts_ghost_ids ORDER BY id LIMIT {}", kListedGhostsPerTransaction));
      if (!st) return failed("Failed to query ghost FTS", st.error());
      sql::Rows rows(*st);
      for (const Statement& row : rows) ids.push_back(row.column_int64(0));
      if (rows.error()) return failed("Failed to iterate ghost FTS", *rows.error());
    }
    if (ids.empty()) break;
    for (std::int64_t id : ids) {
      // Ids never come back (AUTOINCREMENT), but an asset that is there keeps its row all the same.
      auto gone = conn.prepare("SELECT NOT EXISTS (SELECT 1 FROM assets WHERE id = ?)");
      if (!gone) return failed("Failed to query ghost FTS", gone.error());
      auto step = gone->bind(1, id).step();
      if (!step) return failed("Failed to query ghost FTS", step.error());
      const bool asset_gone = *step && gone->column_int64(0) != 0;
      gone->reset();
      if (asset_gone) {
        auto del = conn.prepare(kDeleteGhost);
        if (!del) return failed("Failed to remove FTS ghost", del.error());
        if (auto r = del->bind(1, id).run(); !r) return failed("Failed to remove FTS ghost", r.error());
        removed += static_cast<std::uint64_t>(conn.changes());
      }
      auto unlist = conn.prepare("DELETE FROM fts_ghost_ids WHERE id = ?");
      if (!unlist) return failed("Failed to remove FTS ghost", unlist.error());
      if (auto r = unlist->bind(1, id).run(); !r) return failed("Failed to remove FTS ghost", r.error());
    }
    if (auto r = tx->commit(); !r) return failed("Failed to commit cleanup", r.error());
  }
  if (removed > 0) log::out("[DB Janitor] 👻 Removed {} FTS ghost records", removed);
  return removed;
}

// The run over what this program's sessions leave behind; see JanitorScope::Changes. Nothing
// found, nothing written: the checks are reads, and the transaction begins only for a repair.
std::expected<CleanupReport, std::string> run_over_changes(Connection& conn, const CancelHandler& cancel,
                                                           std::chrono::steady_clock::time_point start) {
  CleanupReport report;
  const bool empty_collections = count_or_zero(conn, kAnyEmptyProjectCollection) > 0;
  const bool stale_packages = count_or_zero(conn, kAnyStalePackage) > 0;
  const bool listed_ghosts = count_or_zero(conn, kAnyListedGhost) > 0;
  if (cancel.stopped()) return std::unexpected(std::string(kJanitorStopped));
  if (empty_collections || stale_packages) {
    auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
    if (!tx) return failed("Failed to start cleanup transaction", tx.error());
    if (empty_collections) {
      auto removed = remove_empty_project_collections(conn, kEmptyProjectCollectionsByIndex);
      if (!removed) return std::unexpected(removed.error());
      report.orphaned_project_collections = *removed;
    }
    if (cancel.stopped()) return std::unexpected(std::string(kJanitorStopped));
    if (stale_packages) {
      if (auto r = mend_content_sizes(conn); !r) return failed("Failed to write package sizes", r.error());
    }
    if (cancel.stopped()) return std::unexpected(std::string(kJanitorStopped));
    if (auto r = tx->commit(); !r) return failed("Failed to commit cleanup", r.error());
  }
  if (listed_ghosts) {
    auto removed = remove_listed_ghosts(conn, cancel);
    if (!removed) return std::unexpected(removed.error());
    report.fts_ghosts = *removed;
  }
  report.total = report.orphaned_project_collections + report.fts_ghosts;
  print_summary(report, start);
  return report;
}

std::expected<CleanupReport, std::string> run_over_library(Connection& conn, const CancelHandler& cancel,
                                                           std::chrono::steady_clock::time_point start) {
  CleanupReport report;
  bool recreate_for_ghosts = false;
  bool recreate_for_form = false;
  // The counts are compared with the links before the write lock is taken: the comparison reads
  // every link (seconds on a large library), and the window's own writes must not wait for it.
  // A recount inside the lock counts from the rows as they are then.
  const std::uint64_t type_drift = count_or_zero(
      conn, count_drift_sql(schema::kAssetTypeCountsTruth, "asset_type_counts", "asset_type", "asset_type"));
  // The collections' counts are compared collection by collection, not by a statement like the
  // others: grouped by collection and type, every link of the library was sorted in memory.
  const auto collections_differing = collection_count_drift(conn);
  const std::uint64_t collection_drift = collections_differing ? *collections_differing : 0;
  const std::uint64_t filed_drift = count_or_zero(
      conn, count_drift_sql(schema::kFiledTypeCountsTruth, "filed_type_counts", "asset_type", "asset_type"));
  const std::uint64_t tag_drift = count_or_zero(
      conn, count_drift_sql(schema::kTagAssetCountsTruth, "tag_asset_counts", "tag_id", "tag_id"));
  const std::uint64_t package_drift = count_or_zero(conn, kPackageRowDrift);
  const std::uint64_t membership_drift = count_or_zero(
      conn, fmt::format("SELECT COALESCE((SELECT links FROM membership_total), -1) IS NOT ({})",
                        schema::kMembershipTotalTruth));
  // A count that a stop cut short reads as 0: nothing found is trusted only when no stop came.
  const auto stop_here = [&]() -> std::optional<std::unexpected<std::string>> {
    if (cancel.stopped()) return std::unexpected(std::string(kJanitorStopped));
    return std::nullopt;
  };
  if (auto s = stop_here()) return *s;
  // The kept size total dropped after the commit, as bookkeeping, when the run changed nothing
  // else before it.
  bool drop_kept_total = false;
  {
    auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
    if (!tx) return failed("Failed to start cleanup transaction", tx.error());
    const std::int64_t rows_at_begin = conn.total_changes();

    auto tags = changed_rows(conn, kOrphanedTags);
    if (!tags) return failed("Failed to clean orphaned tags", tags.error());
    if (*tags > 0) {
      log::out("[DB Janitor] 🏷️ Removed {} orphaned tag links", *tags);
      report.orphaned_tags = *tags;
    }

    auto links = changed_rows(conn, kOrphanedCollectionLinks);
    if (!links) return failed("Failed to clean orphaned collection links", links.error());
    if (*links > 0) {
      log::out("[DB Janitor] 🔗 Removed {} orphaned collection links", *links);
      report.orphaned_collection_links = *links;
    }

    auto collections = remove_empty_project_collections(conn, kEmptyProjectCollections);
    if (!collections) return std::unexpected(collections.error());
    report.orphaned_project_collections = *collections;
    if (auto s = stop_here()) return *s;

    // The trash flags follow the links (their triggers move the counts along); counts that still
    // differ from the assets are counted afresh.
    auto flags = changed_rows(conn, schema::kInTrashFromLinks);
    if (!flags) return failed("Failed to mend trash flags", flags.error());
    if (*flags > 0) log::out("[DB Janitor] 🗑️ Mended {} trash flags", *flags);
    if (type_drift > 0) {
      log::out("[DB Janitor] 🔢 Asset counts differ for {} types - counting afresh", type_drift);
      if (auto r = recount_asset_types(conn); !r) return failed("Failed to recount assets", r.error());
    }
    if (collection_drift > 0) {
      log::out("[DB Janitor] 🔢 Collection counts differ for {} collections - counting afresh", collection_drift);
      if (auto r = recount_collection_types(conn); !r) return failed("Failed to recount collections", r.error());
    }
    if (filed_drift > 0) {
      log::out("[DB Janitor] 🔢 Filed asset counts differ for {} types - counting afresh", filed_drift);
      if (auto r = recount_filed_types(conn); !r) return failed("Failed to recount filed assets", r.error());
    }
    if (tag_drift > 0) {
      log::out("[DB Janitor] 🔢 Tag counts differ for {} tags - counting afresh", tag_drift);
      if (auto r = recount_tags(conn); !r) return failed("Failed to recount tags", r.error());
    }
    if (membership_drift > 0) {
      log::out("[DB Janitor] 🔢 The number of memberships differs - counting afresh");
      if (auto r = recount_memberships(conn); !r) return failed("Failed to recount memberships", r.error());
    }

    if (auto s = stop_here()) return *s;
    if (package_drift > 0) {
      log::out("[DB Janitor] 📦 Package sizes differ for {} assets - writing them afresh", package_drift);
      if (auto r = conn.exec(kMarkPackageRowDrift); !r) return failed("Failed to mark package sizes", r.error());
    }
    if (auto r = mend_content_sizes(conn); !r) return failed("Failed to write package sizes", r.error());
    // The kept size total is summed afresh by the next statistics, whatever wrote the rows. Only
    // when one is kept: emptying an empty table still writes its page, and a clean library is to
    // stay the very file its clean-stop record names.
    // A run that repaired nothing drops it on its own after the commit: a run that found the
    // library as it was is no change worth a copy.
    if (count_or_zero(conn, "SELECT EXISTS (SELECT 1 FROM library_size_total)") > 0) {
      if (conn.total_changes() == rows_at_begin) {
        drop_kept_total = true;
      } else if (auto r = conn.exec("DELETE FROM library_size_total"); !r) {
        return failed("Failed to drop the kept size", r.error());
      }
    }
    if (auto s = stop_here()) return *s;

    // A contentless index cannot take rows out by id; the rebuild after the commit turns it
    // into the stored-content form and leaves no ghost behind.
    recreate_for_form = fts_is_contentless(conn);
    const std::uint64_t ghosts = count_or_zero(conn, kCountGhosts);
    if (ghosts > kMaxGhostsDeletedInPlace || (ghosts > 0 && recreate_for_form)) {
      log::out("[DB Janitor] 👻 Found {} FTS ghosts - will recreate index", ghosts);
      report.fts_ghosts = ghosts;
      recreate_for_ghosts = ghosts > kMaxGhostsDeletedInPlace;
    } else if (ghosts > 0) {
      auto removed = delete_ghosts(conn);
      if (!removed) return std::unexpected(removed.error());
      log::out("[DB Janitor] 👻 Removed {} FTS ghost records", *removed);
      report.fts_ghosts = *removed;
    }

    // Every ghost is handled above, listed or not.
    if (count_or_zero(conn, kAnyListedGhost) > 0) {
      if (auto r = conn.exec("DELETE FROM fts_ghost_ids"); !r) return failed("Failed to clean FTS ghosts", r.error());
    }
    if (auto s = stop_here()) return *s;
    const std::uint64_t missing = count_or_zero(conn, kCountMissing);
    if (auto s = stop_here()) return *s;
    if (missing > 0) {
      log::out("[DB Janitor] 🔍 Found {} assets missing from FTS index", missing);
      report.fts_missing = missing;
      if (auto r = conn.exec(add_missing_sql()); !r) return failed("Failed to add missing FTS records", r.error());
      log::out("[DB Janitor] ✅ Added {} missing FTS records", missing);
    }

    stop_point("cleanup-mended");
    // A run that wrote no row commits nothing the library holds: no change worth a copy.
    if (auto r = tx->commit(); !r) return failed("Failed to commit cleanup", r.error());
  }
  if (drop_kept_total) {
    // Whatever wrote the package rows, the next statistics sum them afresh.
    // By rows, so that its own commit counts it: SQLite tells no row of a table emptied whole.
    const Bookkeeping kept_total;
    if (auto r = conn.exec("DELETE FROM library_size_total WHERE true"); !r) {
      log::err("[DB Janitor] ⚠️ The kept size could not be dropped: {}", r.error());
      report.left_undone = true;
    }
  }

  if (recreate_for_ghosts || recreate_for_form) {
    // A run stopped before it leaves the rebuild to the next one.
    bool rebuilt = false;
    if (!cancel.stopped()) {
      if (recreate_for_ghosts) {
        log::out("[DB Janitor] 🏗️ Recreating FTS index due to high ghost count...");
      } else {
        log::out("[DB Janitor] 🏗️ Recreating FTS index in the stored-content form...");
      }
      auto indexed = recreate_fts_index(conn);
      if (indexed) {
        log::out("[DB Janitor] ✅ FTS index recreated with {} assets", *indexed);
        rebuilt = true;
      } else {
        log::err("[DB Janitor] ⚠️ FTS recreation failed: {}. Index may be inconsistent.", indexed.error());
      }
    }
    if (!rebuilt) report.left_undone = true;
  }

  report.total = report.orphaned_tags + report.orphaned_collection_links + report.orphaned_project_collections +
                 report.fts_ghosts + report.fts_missing;
  print_summary(report, start);
  return report;
}

}  // namespace

std::expected<bool, std::string> ensure_trash_stamp(Connection& conn) {
  // Read first, so that the usual start, with the row in place, writes nothing.
  if (auto present = sql::first_row(conn, "SELECT 1 FROM trash_stamp WHERE one = 1")) return false;
  ORLIX_TRY(sql::execute(conn, schema::kTrashStamp));
  if (ORLIX_TRY(sql::execute(conn, schema::kTrashStampFirst)) == 0) return false;
  log::out("[Orlix] 🔧 The trash stamp was missing; it is made again");
  return true;
}

std::expected<CleanupReport, std::string> run_db_janitor(Connection& conn, const JanitorRun& run) {
  log::out("[DB Janitor] 🧹 Starting database cleanup...");
  const auto start = std::chrono::steady_clock::now();
  if (auto stamp = ensure_trash_stamp(conn); !stamp)
    log::err("[DB Janitor] ⚠️ The trash stamp could not be made again: {}", stamp.error());
  CancelHandler cancel(conn, run.cancel);
  auto result = [&]() -> std::expected<CleanupReport, std::string> {
    if (run.scope == JanitorScope::Changes) return run_over_changes(conn, cancel, start);
    // Over the whole library a repair of many rows (links whose assets are gone, the index's
    // rebuild) journals every page it changes: in files, not in memory.
    TempOnDisk temp(conn);
    return run_over_library(conn, cancel, start);
  }();
  // An interrupted statement fails with SQLite's own text; the stop is the reason. A stop after
  // the commit may have cut the index's rebuild short: the run counts as unfinished too.
  if (cancel.stopped()) return std::unexpected(std::string(kJanitorStopped));
  return result;
}

StartupCleanupResult startup_cleanup(std::shared_ptr<DbPool> pool, std::chrono::milliseconds delay, JanitorScope scope,
                                     const std::atomic<bool>* cancel) {
  const auto stopped = [cancel] { return cancel != nullptr && cancel->load(); };
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!stopped() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - std::chrono::steady_clock::now(),
                                                                              std::chrono::milliseconds(20)));
  if (stopped()) {
    log::out("[Orlix] ⏸️ Startup cleanup stopped before it began; it runs at the next start");
    return StartupCleanupResult::Stopped;
  }
  auto lease = pool->get();
  if (!lease) return StartupCleanupResult::NoConnection;
  Connection& conn = **lease;
  auto report = run_db_janitor(conn, {.scope = scope, .cancel = cancel});
  if (!report && stopped()) {
    log::out("[Orlix] ⏸️ Startup cleanup stopped before it finished; it runs again at the next start");
    return StartupCleanupResult::Stopped;
  }
  if (!report) {
    log::err("[Orlix] ⚠️ Startup cleanup failed: {}. Non-critical, continuing.", report.error());
  } else if (report->total > 0) {
    log::out("[Orlix] 🧹 Startup cleanup: tags={}, links={}, collections={}, fts_ghosts={}, fts_missing={}",
             report->orphaned_tags, report->orphaned_collection_links, report->orphaned_project_collections,
             report->fts_ghosts, report->fts_missing);
  }
  if (!stopped()) {
    if (auto removed = cleanup_expired_locks(conn); !removed) {
      log::err("[Orlix] ⚠️ Startup lock cleanup failed: {}", removed.error());
    }
  }
  if (!report) return StartupCleanupResult::Failed;
  return report->left_undone ? StartupCleanupResult::Unfinished : StartupCleanupResult::Done;
}

}  // namespace orlix::db
