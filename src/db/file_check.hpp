#pragma once
// The checks of the library file and of its copies: the full integrity check, the check of the
// pages after a crash, the cross-check of the tables with their indexes while the library is
// open, and what a failed check leaves for the next start. The copies (copies.hpp) and the
// start's restore (file.hpp) are built on them.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"

struct sqlite3;

namespace orlix::db {

struct IntegrityStatus {
  enum class Kind { Healthy, Corrupted, CannotOpen };
  Kind kind = Kind::Healthy;
  std::string text;  // the check's answer or the error text; empty when healthy
};

// Runs "PRAGMA integrity_check" on a connection of its own. The connection is opened with
// the create flag, so callers test that the file exists first.
IntegrityStatus check_db_integrity(const std::filesystem::path& path);

// Lets another thread end a long check or copy: `stop` makes SQLite give up the statement that
// runs on the registered connection (it fails as interrupted) and every later one. Besides
// sqlite3_interrupt, which SQLite forgets when it comes while no statement runs, the connection
// asks the flag every few hundred steps of its program, so a stop between two statements or
// before the first is never lost.
class Interruption {
 public:
  void stop();
  bool stopped() const { return stopped_.load(); }
  const std::atomic<bool>* flag() const { return &stopped_; }
  // While a connection is registered, `stop` interrupts it. Unregister before closing it. The
  // connection's progress handler is this one's while it is registered; `point`, when given, is
  // the test's stop point it also runs (see set_stop_point_for_tests).
  void attach(sqlite3* db, const char* point = nullptr);
  void detach();

 private:
  static int on_progress(void* self);
  std::atomic<bool> stopped_{false};
  // Guards db_, so that stop never interrupts a connection already detached.
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  const char* point_ = nullptr;
};

// The full check as the start runs it: the verdict of `check_db_integrity`, save that indexes
// which merely disagree with their tables are rebuilt as `check_in_background` does, with a line
// "[DB Check] ⏳ Checking the whole library ({size}): {elapsed}, {read} read" every `every`
// while it runs, so that a long check at start is never silent. `interruption`, when given,
// ends it (the answer is then Corrupted with "interrupted").
IntegrityStatus check_db_integrity_reporting(const std::filesystem::path& path,
                                             std::chrono::milliseconds every = std::chrono::seconds(5),
                                             Interruption* interruption = nullptr);

// Where the start's checks tell their progress besides their lines (the window's card): the
// text of the progress line, without its "[DB Check] ⏳ " head, about every 250 ms while a check
// runs. Empty: none.
using CheckProgressFn = std::function<void(const std::string& text)>;
void set_check_progress(CheckProgressFn fn);

// The check of a start after a crash: the file read once in order, then "PRAGMA quick_check",
// which finds what a crash or a torn write leaves (damaged pages and b-trees) in seconds, but does
// not compare the tables with their indexes. A line "[DB Check] ⏳ Checking the library's pages
// ({size}): {elapsed}, {share} of the file read|of its pages checked" every `every`.
IntegrityStatus check_db_pages_reporting(const std::filesystem::path& path,
                                         std::chrono::milliseconds every = std::chrono::seconds(5),
                                         Interruption* interruption = nullptr);

// The check of an open library at the lowest processor and disk priority: its pages first when
// `pages_too` (as check_db_pages_reporting), then the cross-check of every table with its indexes,
// one table at a time ("PRAGMA integrity_check(table)"). Like every check here, it reads the file
// through a small page cache of its own and never maps it, so the pages it read do not stay in the
// process. A table
// whose cross-check fails while its own pages pass ("PRAGMA quick_check(table)") has indexes that
// disagree with it, whatever words this SQLite uses to say so: they are rebuilt ("REINDEX": an
// index is derived, nothing is lost) and the table checked again; damaged pages are never
// written. Healthy when every table passed or was mended this way.
struct TablesChecked {
  IntegrityStatus status;
  std::vector<std::string> rebuilt;  // the indexes rebuilt
  bool stopped = false;              // `interruption` ended it; nothing is known
};
// What a background check reads: the tables against their indexes only, or the pages against the
// stamp's checksum first.
enum class CheckReach { Tables, PagesThenTables };
TablesChecked check_in_background(const std::filesystem::path& path, Interruption* interruption, CheckReach reach);

// Ends the trust in the clean-stop record after a failed check of the library or of its copy:
// the record no longer names the library (the copies it names stay named), and a mark beside the library
// (`orlix.db.check-failed`, holding `reason`) makes the next start check the library in full and restore it when it
// fails.
void distrust_library(const std::filesystem::path& db_path, const std::string& reason);

// Test points of the stop's copy and the pending copy's check, where a test ends the process:
// "stop-stamped" (the library's generation raised, nothing copied yet), "stop-copied" (the copy is
// whole at its temporary name), "stop-placed" (renamed to the pending name), "pending-checked" (the check
// passed, nothing promoted yet), "promoting" (the backup not yet
// replaced); and, again and again while they read the file, "checking" (a check pragma on a
// connection of its own) and "checking-tables" (the cross-check of the tables); and
// "cleanup-mended" (the clean-up over the whole library has made its repairs, none committed).
// nullptr removes the function.
using StopPointFn = void (*)(const char* point);
void set_stop_point_for_tests(StopPointFn fn);

// What the copies and the restore share with the checks
// ------------------------------------------------------

// How a check opens a file: the live library, through its log; or a copy that nothing writes
// (the pending backup), read as it lies: read-only and immutable, so that SQLite makes no log and
// no log index beside it, which a stop in the middle of the check would leave behind (a copy
// taken from a library in WAL mode keeps that mode in its header).
enum class Opening { Live, Copy };

// How every check's connection reads its file: through a small page cache of its own, never a map.
void read_through_cache(Connection& conn);

// The verdict of a check pragma ("PRAGMA quick_check", "PRAGMA integrity_check") run on `conn`:
// healthy when its first row says "ok"; else corrupted with that row or the error.
IntegrityStatus pragma_status(Connection& conn, const std::string& pragma);

// A connection that reads a copy as it lies (Opening::Copy).
std::expected<Connection, std::string> open_copy(const std::filesystem::path& path);

// "PRAGMA integrity_check" on a connection of its own, which `interruption` can end.
IntegrityStatus run_integrity_check(const std::filesystem::path& path, Interruption* interruption,
                                    Opening how = Opening::Live);

// "PRAGMA quick_check" (pages and b-trees, not the indexes against their tables) the same way.
IntegrityStatus run_quick_check(const std::filesystem::path& path, Interruption* interruption,
                                Opening how = Opening::Live);

// The full check of a copy that nothing writes, in parts that can be checked one at a time (by
// one session or over several): "PRAGMA quick_check" of the whole file (run_quick_check with
// Opening::Copy: every b-tree, the free list, each page used once), then each of its tables with
// its indexes ("PRAGMA integrity_check(table)"). Together they check what "PRAGMA
// integrity_check" checks. `copy_tables` answers the tables in name order.
std::expected<std::vector<std::string>, std::string> copy_tables(const std::filesystem::path& copy);
IntegrityStatus check_copy_table(const std::filesystem::path& copy, const std::string& table,
                                 Interruption* interruption);

// Whether an existing database file holds this program's tables. An empty file, or a database
// of some other program, passes the integrity check all the same. A probe never creates the
// file it looks for.
bool has_library_tables(const std::filesystem::path& path, Opening how = Opening::Live);
// Whether a database file holds any table at all (an empty file holds none).
bool holds_any_table(const std::filesystem::path& path, Opening how = Opening::Live);
// Why a healthy-looking library is no library at all; none when it holds the tables.
std::optional<std::string> missing_library_tables(const std::filesystem::path& path, Opening how = Opening::Live);

// A regular file at `path` itself, not a link to one.
bool plain_file(const std::filesystem::path& path);

// Runs the test's function at the named point (nothing outside tests).
void stop_point(const char* point);

// Lowers the calling thread to the idle processor and disk priority, and restores both when it goes.
class IdlePriority {
 public:
  IdlePriority();
  ~IdlePriority();
  IdlePriority(const IdlePriority&) = delete;
  IdlePriority& operator=(const IdlePriority&) = delete;

 private:
  pid_t tid_ = 0;
  int nice_ = 0;
  bool had_nice_ = false;
  int io_ = -1;
};

}  // namespace orlix::db
