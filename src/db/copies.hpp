#pragma once
// The library's copies: the stop's copy, the copy made while the program runs, the promotion of
// a checked pending copy to the backup, the libraries set aside, and the unfinished copies a
// crash leaves. Which copy holds the last saved state is told at the top of file.hpp.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/clean_stop.hpp"
#include "db/file_check.hpp"
#include "db/library_files.hpp"

namespace orlix::db {

// Not used by the program: tests and a benchmark make a backup with it. The program's copies
// are the stop's (write_stop_copy) and the running one's (back_up_while_running), which the next
// session checks in full before either becomes the backup.
// It replaces the backup copy with a consistent copy of the live library, only when the library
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
std::expected<void, std::string> write_stop_copy(const std::filesystem::path& db_path, const StopFacts& facts = {});

// What became of the pending backup. Removed: it failed its check (the library it came from is
// not to be trusted) or it was not the file its record names.
enum class PendingBackup { None, Promoted, Removed, Stopped };

// Checks the pending backup in full and makes it the backup when it passes: flushed, then renamed
// over the last good backup. One that fails is removed with a line, and the last good backup
// stays. `interruption` ends the check early; the pending copy then stays for the next session.
// Runs at the lowest processor and disk priority of the calling thread, restored afterwards.
PendingBackup check_pending_backup(const std::filesystem::path& db_path, Interruption* interruption = nullptr);

// Removes the temporary files of copies that a process ended in the middle of (it crashed while
// copying); the caller holds the library's lock, so no other process is copying.
void remove_abandoned_copies(const std::filesystem::path& db_path);

// A copy made while the program runs (the AI tag writer's, when its queue runs empty): SQLite's
// online backup into the pending backup, with no check, so that a million assets cost a copy
// rather than a full check. The next session checks it before it becomes the backup, as it does
// a stop's copy; a normal stop replaces it with its own. Nothing is copied from a library that
// is gone or has none of its tables.
std::expected<void, std::string> back_up_while_running(const std::filesystem::path& db_path);

// What the restore shares with the copies
// ---------------------------------------

// A library that cannot be used is kept beside the new one, with its log, so that nothing the
// user built is thrown away (a library that merely could not be opened may hold newer work
// than the backup). It is renamed, never copied, so it needs no free space. False only when a
// file is there and cannot be moved. The newest two stay; older ones go, each with a line.
bool move_corrupt_aside(const std::filesystem::path& db_path, std::string_view what = "Damaged database");

// Puts the checked pending copy in the backup's place by the durable replace: linked at a
// temporary name (the same file, nothing copied), flushed, renamed over the backup, the folder
// flushed; then the pending name goes. A crash leaves the old backup or the new one, and the
// pending copy until the rename is done.
std::expected<void, std::string> promote_pending(const std::filesystem::path& pending,
                                                 const std::filesystem::path& backup);

// The file `source` copied over `target` by a durable replace (the kernel's copy, then the flush
// and the rename); `flush_may_fail` lets a restore go on where the disk cannot flush.
std::expected<void, std::string> copy_durably(const std::filesystem::path& source, const std::filesystem::path& target,
                                              const std::filesystem::path& temp, bool flush_may_fail = false);

// Removes a file when it is there; a failure is ignored.
void remove_if_present(const std::filesystem::path& p);

}  // namespace orlix::db
