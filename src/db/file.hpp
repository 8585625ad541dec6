#pragma once
// The library database file: where it lives, the start-up health check, restoring it from
// its backup copy, and making that copy.
//
// Which copy holds the last saved state
// -------------------------------------
// Three files may hold the library: the library itself (`orlix.db`), the copy the last stop made
// (`orlix.db.backup.pending`) and the backup (`orlix.db.backup`). The clean-stop record
// (clean_stop.hpp) names the library and the copy as that stop left them. They rank, newest
// state first:
//  1. The library, while it is the file this program last opened: it matches the record (the
//     stop checked it and copied it), or it is the same file (device and inode) that a session
//     changed after the record (a crash). Its pages are checked before anything uses it, and its
//     tables against their indexes in full before a stop vouches for it again.
//  2. The pending copy, while it is still the file the record names (device, inode, size,
//     modification time, header): the last stop's copy, newer than the backup.
//  3. The copy of an earlier stop (`orlix.db.backup.previous`): a stop that finds the pending copy
//     still unchecked keeps it under this name, named by the record, before it makes its own.
//  4. The backup: only ever a copy that passed the full check.
// A library that is missing, empty, without its tables, damaged, or another file than the one
// the record names (moved in by a sync tool, a restore by hand) yields to the newest copy that
// passes the full check and holds the library; the file found is set aside, never deleted. A
// pending copy that no record names comes last, after the backup. A pending copy that fails its
// check, or that no longer matches its record, is never promoted, and its failure ends the trust
// in the record: the library is checked in full. No copy that may hold the last saved state is
// overwritten or promoted over until a newer state is known sound: a stop never writes over a
// pending copy that no session has checked yet (it keeps it as the previous copy), the previous
// copy goes only once a newer copy became the backup, and only a copy that passed its check
// replaces the backup.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/clean_stop.hpp"
#include "db/library_files.hpp"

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
// runs on the registered connection (it fails as interrupted) and every later one.
class Interruption {
 public:
  void stop();
  bool stopped() const { return stopped_.load(); }
  const std::atomic<bool>* flag() const { return &stopped_; }
  // While a connection is registered, `stop` interrupts it. Unregister before closing it.
  void attach(sqlite3* db);
  void detach();

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

// The full check as the start runs it: the same verdict as `check_db_integrity`, with a line
// "[DB Check] ⏳ Checking the whole library ({size}): {elapsed}, {read} read" every `every`
// while it runs, so that a long check at start is never silent. `interruption`, when given,
// ends it (the answer is then Corrupted with "interrupted").
IntegrityStatus check_db_integrity_reporting(const std::filesystem::path& path,
                                             std::chrono::milliseconds every = std::chrono::seconds(5),
                                             Interruption* interruption = nullptr);

// The check of a start after a crash: the file read once in order, then "PRAGMA quick_check",
// which finds what a crash or a torn write leaves (damaged pages and b-trees) in seconds, but does
// not compare the tables with their indexes. A line "[DB Check] ⏳ Checking the library's pages
// ({size}): {elapsed}, {share} of the file read|of its pages checked" every `every`.
IntegrityStatus check_db_pages_reporting(const std::filesystem::path& path,
                                         std::chrono::milliseconds every = std::chrono::seconds(5),
                                         Interruption* interruption = nullptr);

// The check of an open library at the lowest processor and disk priority: its pages first when
// `pages_too` (as check_db_pages_reporting), then the cross-check of every table with its indexes,
// one table at a time ("PRAGMA integrity_check(table)"), reading through a memory map. An index
// that disagrees with its table is rebuilt ("REINDEX": an index is derived, nothing is lost) and
// its table checked again; damaged pages are never written. Healthy when every table passed or
// was mended this way.
struct TablesChecked {
  IntegrityStatus status;
  std::vector<std::string> rebuilt;  // the indexes rebuilt
  bool stopped = false;              // `interruption` ended it; nothing is known
};
TablesChecked check_in_background(const std::filesystem::path& path, Interruption* interruption, bool pages_too);

// What the start's check found, for the session's stop and its clean-up.
struct LibraryAtStart {
  // The file the start left is usable: unchanged since a clean stop, checked whole, restored,
  // or made afresh. False only when the check answered an error.
  bool sound = false;
  // The start skipped the full check on the clean-stop record.
  bool unchanged_since_clean_stop = false;
  // ... and that record says the start-up clean-up had covered the whole library.
  bool janitor_clean = false;
  // Only the library's pages were checked (a start after a crash): its tables still need their
  // cross-check, which the session runs in the background before a stop may vouch for the file.
  bool pages_only = false;
};

// true: the library at `db_path` is ready (first run, healthy, unchanged since the full check of
// its last clean stop, restored); false: no usable file is left and
// the initialisation starts a fresh library. An empty file, or one without the library's tables,
// counts as damaged while the backup holds the library. "Cannot open library: {}" when the file or its folder may not be written (no
// permission, a read-only mount): such a library is never taken for damaged, and nothing is
// moved.
std::expected<bool, std::string> check_and_restore_db(const std::filesystem::path& db_path);
std::expected<bool, std::string> check_and_restore_db(const std::filesystem::path& db_path, LibraryAtStart& at_start);

// true: restored; false: there is no backup; or an error text.
std::expected<bool, std::string> restore_from_backup(const std::filesystem::path& db_path);

// Replaces the backup copy with a consistent copy of the live library, only when the library
// passes the integrity check, and never with a library without its tables (an empty file)
// while the backup holds them.
std::expected<void, std::string> create_backup(const std::filesystem::path& db_path);

// What the session knows at its stop.
struct StopFacts {
  // The library was sound at start (see LibraryAtStart).
  bool sound = true;
  // The start-up clean-up has covered the whole library since the last change by anything
  // else (see CleanStop).
  bool janitor_clean = false;
  // The library passed the full check in this session or was vouched for by the record at its
  // start: only then does the stop write a record that lets the next start skip the check.
  bool checked_in_full = true;
  // The file the session opened (device and inode; the rest is left out); none: not known.
  std::optional<FileIdentity> opened;
  // When the session opened it, for the line that says what a replacement lost.
  std::string opened_at;
};

// The backup of a normal stop (the window closing, a signal, the loopback door stopping). It
// costs a copy, never a check: the log is folded into the file, and while a read transaction
// keeps the file still the file is copied (in the kernel where the file system allows) to the
// pending backup, which the next session checks in full before it becomes the backup. Then the
// clean-stop record names the library and the copy, so that the next start needs no full check:
// a library that was sound at start and changed since only by SQLite's transactions is sound.
// Nothing is recorded when the log cannot be emptied or the file changed meanwhile (another
// connection writes): the copy is then made through SQLite's online backup, consistent all the
// same. A library and copy that still match the record are left as they are. A library not
// sound at start is not copied: "Cannot back up a library that was not sound at start".
std::expected<void, std::string> back_up_at_stop(const std::filesystem::path& db_path, const StopFacts& facts = {});

// What became of the pending backup. Removed: it failed its check (the library it came from is
// not to be trusted) or it was not the file its record names.
enum class PendingBackup { None, Promoted, Removed, Stopped };

// Checks the pending backup in full and makes it the backup when it passes: flushed, then renamed
// over the last good backup. One that fails is removed with a line, and the last good backup
// stays. `interruption` ends the check early; the pending copy then stays for the next session.
// Runs at the lowest processor and disk priority of the calling thread, restored afterwards.
PendingBackup check_pending_backup(const std::filesystem::path& db_path, Interruption* interruption = nullptr);

// Ends the trust in the clean-stop record after a failed check of the library or of its copy:
// the record no longer names the library (the copies it names stay named), and a mark beside the library (`orlix.db.check-failed`, holding `reason`)
// makes the next start check the library in full and restore it when it fails.
void distrust_library(const std::filesystem::path& db_path, const std::string& reason);

// Test points of the stop's copy and the pending copy's check, where a test ends the process:
// "stop-copied" (the copy is whole, its record not yet written), "pending-checked" (the check
// passed, nothing promoted yet), "promoting" (the copy is linked at its temporary name, the
// backup not yet replaced). nullptr removes the function.
using StopPointFn = void (*)(const char* point);
void set_stop_point_for_tests(StopPointFn fn);

// Removes the temporary files of copies that a process ended in the middle of (it crashed while
// copying); the caller holds the library's lock, so no other process is copying.
void remove_abandoned_copies(const std::filesystem::path& db_path);

// A copy made while the program runs (the AI tag writer's, when its queue runs empty): SQLite's
// online backup into the pending backup, with no check, so that a million assets cost a copy
// rather than a full check. The next session checks it before it becomes the backup, as it does
// a stop's copy; a normal stop replaces it with its own. Nothing is copied from a library that
// is gone or has none of its tables.
std::expected<void, std::string> back_up_while_running(const std::filesystem::path& db_path);

}  // namespace orlix::db
