#pragma once
// The janitor repairs what foreign keys and triggers leave behind: links to rows that are
// gone, empty project collections, search-index rows without an asset (ghosts), assets
// missing from the index, and trash flags and asset counts that differ from the tables. It runs once at every start and
// on demand.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "util/record.hpp"

namespace orlix::db {

class DbPool;

struct CleanupReport {
  std::uint64_t orphaned_tags = 0;
  std::uint64_t orphaned_collection_links = 0;
  std::uint64_t orphaned_project_collections = 0;
  std::uint64_t fts_ghosts = 0;
  std::uint64_t fts_missing = 0;
  std::uint64_t total = 0;
  // A repair it found needed and could not finish (the search index's rebuild, the kept size's
  // drop): the run is not one that leaves the library clean.
  bool left_undone = false;
  bool operator==(const CleanupReport&) const = default;
};
inline auto describe(std::type_identity<CleanupReport>) {
  return record<CleanupReport>("CleanupReport", field("orphanedTags", &CleanupReport::orphaned_tags),
                               field("orphanedCollectionLinks", &CleanupReport::orphaned_collection_links),
                               field("orphanedProjectCollections", &CleanupReport::orphaned_project_collections),
                               field("ftsGhosts", &CleanupReport::fts_ghosts),
                               field("ftsMissing", &CleanupReport::fts_missing), field("total", &CleanupReport::total));
}

// Above this many ghost rows the whole index is rebuilt instead of deleting them one by one.
inline constexpr std::uint64_t kMaxGhostsDeletedInPlace = 100;

// How much of the library a run looks at.
enum class JanitorScope {
  // Every repair over the whole library: what another program, an older version or a crash may
  // have left anywhere.
  Whole,
  // Only what this program's own sessions leave for the janitor: project collections emptied
  // since, search-index rows of assets removed by a batch deletion, package sizes marked for
  // rewriting. Each is found through an index or a list of its own, so the run costs what
  // changed, not the library. Right only while every change since the last whole run was this
  // program's (the clean-stop record says so).
  Changes,
};

struct JanitorRun {
  JanitorScope scope = JanitorScope::Whole;
  // Set by another thread to stop the run: it ends between two steps, or inside a long
  // statement, with "Cleanup stopped before it finished", and its transaction rolls back.
  const std::atomic<bool>* cancel = nullptr;
};

// Runs every repair in one immediate transaction on `conn`, which must not be inside one;
// any failure rolls all of them back. A rebuild of the index, when needed, follows the commit
// in a transaction of its own, and its failure is only printed. A run that finds nothing to
// repair writes nothing, so an unchanged library stays the file its clean-stop record names.
std::expected<CleanupReport, std::string> run_db_janitor(Connection& conn, const JanitorRun& run = {});

// Makes the trash stamp's table and row again where another tool removed them: without the row
// every statement that reads the trash flag fails. Every run of the janitor does it first, and
// the start before anything lists. Answers whether anything was made (and says so on standard
// output); the database's text when it cannot be written.
std::expected<bool, std::string> ensure_trash_stamp(Connection& conn);

inline constexpr std::string_view kJanitorStopped = "Cleanup stopped before it finished";

inline constexpr std::chrono::milliseconds kStartupCleanupDelay{2000};

// What the start-up clean-up did. Unfinished: it ran to its end but left a repair undone (see
// CleanupReport::left_undone), which the next start's whole run tries again.
enum class StartupCleanupResult { Done, Unfinished, Failed, Stopped, NoConnection };

// The body of the start-up clean-up: waits `delay` (cut short by `cancel`), runs the janitor
// over `scope` on one pooled connection and removes expired project locks. A stop ends it
// between its steps; it then prints one line and runs again at the next start.
StartupCleanupResult startup_cleanup(std::shared_ptr<DbPool> pool,
                                     std::chrono::milliseconds delay = kStartupCleanupDelay,
                                     JanitorScope scope = JanitorScope::Whole,
                                     const std::atomic<bool>* cancel = nullptr);

}  // namespace orlix::db
