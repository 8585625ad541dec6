#pragma once
// The library database file: where it lives (library_files.hpp), the start-up health check
// (built on file_check.hpp) and restoring it from its newest good copy (copies.hpp).
//
// Which copy holds the last saved state
// -------------------------------------
// Every copy describes itself (copy_stamp.hpp): a stamp after its pages gives its generation, the
// session that made it and the checksum of its pages, and the library keeps its own generation
// and session in a table. A stop with changes raises the library's generation, copies the library
// (reading every page) to a new file with the stamp, flushes it, checks the copy's pages
// ("PRAGMA quick_check") and only then renames it to `orlix.db.backup.pending` in one durable
// rename; a stop with nothing changed since the newest copy writes nothing. A pending copy that
// passes the full check is renamed to `orlix.db.backup`: the name says that it was checked, the
// stamp which state it holds. Nothing else is trusted: no separate record, no device or inode.
//
// One ranking, newest generation first, the library included:
//  1. The library, when its generation is not older than the newest copy's and, at the same
//     generation, it comes from the same session (a library moved or restored whole with its
//     copies is the same library). It is used without a check only while it holds exactly the
//     newest copy's pages (its checksum) with an empty log; otherwise its pages are checked
//     first, and its tables against their indexes in the background.
//  2. Then each copy by generation: used only when its pages match its checksum and it passes the
//     full check at restore time, whatever ran in an earlier session.
//  3. Copies of an earlier version (no stamp) come last, in the order the old clean-stop record
//     (clean_stop.hpp) names them: its pending copy, its kept copy, then the backup.
// A library that is missing, empty, without its tables, damaged, older than the newest copy, or
// from another session yields to the newest copy that passes; the file found is set aside, never
// deleted. A copy whose checksum differs, or that fails its check, is set aside too, never taken
// for "changed, so remove". A copy is removed only once a newer one has passed its check: a stop's
// copy replaces the pending one after its page check, and the backup goes only when a pending copy
// passed the full check. So at rest there are the library and two copies, and one more while a
// copy is being made.
//
// Failing closed: when a restore cannot be made (no space, a copy that cannot be read, any error)
// while some file holds the library, every file stays as it is, nothing is opened for writing, and
// the cause and what to do are told (standard error, the window's card, the exit status).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "db/clean_stop.hpp"
#include "db/copies.hpp"
#include "db/copy_stamp.hpp"
#include "db/file_check.hpp"
#include "db/library_files.hpp"

namespace orlix::db {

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
  // No restore could be made while a file holds the library: nothing may be opened for writing.
  bool closed = false;
  // Why, and what the user can do, for standard error and the window.
  std::string closed_text;
};

// true: the library at `db_path` is ready (first run, healthy, unchanged since the full check of
// its last clean stop, restored); false: no usable file is left and
// the initialisation starts a fresh library. An empty file, or one without the library's tables,
// counts as damaged while the backup holds the library. "Cannot open library: {}" when the file or its folder may not
// be written (no permission, a read-only mount): such a library is never taken for damaged, and nothing is moved.
// A restore that fails while a file holds the library answers its error and sets `closed`.
std::expected<bool, std::string> check_and_restore_db(const std::filesystem::path& db_path);
std::expected<bool, std::string> check_and_restore_db(const std::filesystem::path& db_path, LibraryAtStart& at_start);

// true: restored from the newest copy that passes; false: no copy could stand in (none is there,
// or every one was damaged and was set aside); or an error text when a copy could stand in but
// the restore failed (the library is then left as it was).
std::expected<bool, std::string> restore_from_backup(const std::filesystem::path& db_path);

// The user's explicit choice of a new library (`orlix --new-library`, or the button of the card
// that lists the files found): every file beside the library that may hold a library, and the
// records beside it, moved into a folder of their own beside it, `orlix.db.earlier-<YYYY-MM-DD>`
// (`-<n>` when that is taken); none is removed, and the lock stays. Answers that folder, or none
// when there was nothing to move. The caller holds the library's lock.
std::expected<std::optional<std::filesystem::path>, std::string> move_to_earlier_folder(
    const std::filesystem::path& db_path);

}  // namespace orlix::db
