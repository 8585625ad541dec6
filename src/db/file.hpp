#pragma once
// The library database file: where it lives (library_files.hpp), the start-up health check
// (built on file_check.hpp) and restoring it from its newest good copy (copies.hpp).
//
// Which copy holds the last saved state
// -------------------------------------
// Every copy describes itself (copy_stamp.hpp): a stamp after its pages gives its generation, the
// session that made it and the checksum of its pages, and the library keeps its own generation
// and session in a table. A stop with changes raises the library's generation, copies the library
// (reading every page) to a new file with the stamp, flushes it, checks the pages of a library of
// at most 64 MiB ("PRAGMA quick_check"; a larger one's are the first part of its copy's full check
// in the next session, which runs before the session's clean-up) and then renames it to
// `orlix.db.backup.pending` in one durable rename; a stop with nothing changed since the newest
// copy copies nothing (a session that wrote only bookkeeping, changes.hpp, changed nothing: the
// next copy carries it). A pending copy that passes the full check is renamed to
// `orlix.db.backup`: the name says that it was checked, the
// stamp which state it holds. The full check goes in parts that a stop may cut short; the parts
// passed are recorded against the copy's stamp and its file's identity (`orlix.db.pending-check`),
// and the next session goes on from the first part not passed. That record only ever spares
// checks of the very file it names; it never tells which state a copy holds.
//
// Two rules hold on every path:
//  - A new, empty library is made only where no file beside it may hold a library (no library,
//    no copy of any name or format, nothing set aside, no unfinished copy, no log): one function,
//    new_library_or_closed in file.cpp, decides it from the one listing of the folder
//    (files_that_may_hold_library). Any other start where no file can stand in fails closed.
//    Starting anew anyway is the user's explicit choice (`orlix --new-library`, or the button of
//    the window's card): move_to_earlier_folder moves every earlier file into a dated folder.
//  - Nothing that may hold the library is removed without a newer file that passed its full check
//    holding that state, and never without a line. Files set aside are never removed by the
//    program; the user may remove them from the window, which asks first.
//
// One ranking, newest generation first, the library included:
//  1. The library, when its generation is not older than the newest copy's. It is used without a
//     check only while it holds exactly the pages of the newest copy of its own session (its
//     checksum) with an empty log, or while the last clean stop's record (StopRecord in copies.hpp)
//     finds the file as that stop left it (its device, inode, size and times, which every write
//     changes) at that copy's stamp, beside a whole stamped copy: then nothing is read before the
//     first page, and when the record says the pages were the copy's, the session reads them
//     against its checksum in the background and closes the library when they differ (a copy
//     whose pages no stop checked is checked then too, and one that fails closes the library
//     the same way: its pages are the library's). Otherwise
//     its pages are checked first, and its tables against
//     their indexes in the background. At one generation from two sessions (a folder copied and
//     both places used) the library in place wins when its pages pass, and the other session's
//     copies of that generation are set aside with a line.
//  2. A copy that cannot be read (permissions, an I/O error) ranks before every other: it may be
//     the newest, so no older copy is restored past it; the restore fails closed naming it.
//  3. Then each copy by generation, from its stamp, or from the `library_copy_stamp` row its
//     pages hold when its stamp is garbled or cut: used only when its pages match its checksum
//     (when the stamp is whole) and it passes the full check at restore time. A stop's copy whose
//     process ended before it took the pending name ranks here too when it is whole with its stamp.
//  4. Copies of an earlier version (no stamp) come last, in the order the old clean-stop record
//     (clean_stop.hpp) names them: its pending copy, its kept copy, then the backup; after them
//     those no record names (a stop of that version ended before its record).
//
// A file's states, and the one function that moves it out of each:
//
//   state                       name                              moved by
//   ------------------------    -------------------------------   --------------------------------
//   a copy being made           orlix.db.backup.pending.<pid>.tmp place_pending (install_durably):
//                                                                 to pending after its page check
//                                                                 (a large library's: unchecked);
//                                                                 remove_abandoned_copies after a
//                                                                 crash, only while the library
//                                                                 holds its generation
//   pending                     orlix.db.backup.pending           check_pending_backup: to backup
//                                                                 after the full check (promote_
//                                                                 pending), set aside when it fails
//                                                                 or loses to the backup;
//                                                                 place_pending: replaced by the
//                                                                 next stop's copy when the start
//                                                                 found the library at its state,
//                                                                 set aside otherwise
//   backup (fully checked)      orlix.db.backup                   promote_pending: replaced by a
//                                                                 newer pending copy that passed
//   restoring                   orlix.db.restore.<pid>.tmp        restore_pages_durably: to the
//                                                                 library's name
//   set aside                   <any of these>.corrupt-<n>        set_aside makes it; only the
//                                                                 user removes it
//                                                                 (remove_set_aside_files)
//   the last stop's record      orlix.db.last-stop                write_stop_copy writes it at each
//                                                                 clean stop, record_library_at_rest
//                                                                 while a session wrote only
//                                                                 bookkeeping, record_whole_cleanup
//                                                                 after a whole clean-up that found
//                                                                 nothing; it proves nothing once
//                                                                 the file changed, and holds no state
//   the pending check's record  orlix.db.pending-check            place_pending writes it (the copy's
//                                                                 pages passed) or removes it (left
//                                                                 unchecked), check_pending_backup
//                                                                 adds each part that passes and
//                                                                 removes it with the copy; it speaks
//                                                                 only of the copy whose stamp and
//                                                                 file (device, inode, size, times)
//                                                                 it names, and holds no state
//   earlier files               orlix.db.earlier-<date>/          move_to_earlier_folder makes it;
//                                                                 never touched again
//   earlier version's copies    orlix.db.backup (no stamp),       a restore reads them; the kept
//                               orlix.db.backup.previous,         copy goes, with a line, once a
//                               orlix.db.clean-stop (its record)  newer backup passed its check
//
// A library that is missing, empty, without its tables, damaged, older than the newest copy, or
// another file in its place yields to the newest copy that passes; the file found is set aside,
// never deleted. A copy whose checksum differs, or that fails its check, is set aside too. So at
// rest there are the library and two copies, and one more while a copy is being made.
//
// Failing closed: when no file can stand in (a restore cannot be made, every copy damaged, none
// there) while some file may hold the library, every file stays as it is, nothing is opened for
// writing, and each file found is listed with what it is and what to do (standard error, the
// window's card, `--serve` exits 1).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "db/copies.hpp"
#include "db/copy_stamp.hpp"
#include "db/file_check.hpp"
#include "db/library_files.hpp"

namespace orlix::db {

// What the start's check made of the library (see check_and_restore_db).
enum class LibraryOutcome { FirstRun, Ready, Restored, New };

// What the start's check found, for the session's stop and its clean-up.
struct LibraryAtStart {
  // The file the start left is usable: unchanged since a clean stop, checked whole, restored,
  // or made afresh. False only when the check answered an error.
  bool sound = false;
  // The start skipped the full check: the library is at its newest copy's state, proved by the
  // last clean stop's record (StopRecord, nothing read) or by its pages read whole.
  bool unchanged_since_clean_stop = false;
  // ... and its pages are exactly that copy's (nothing written since, not even bookkeeping).
  bool pages_as_copy = false;
  // Proved by the record alone while its pages should be the copy's: the session reads them
  // against that copy's checksum in the background, and closes the library to writes when they
  // differ.
  std::optional<CopyStamp> pages_to_verify;
  // The file as the record found it (its device, inode, size and times).
  std::optional<FileIdentity> file_at_stop;
  // The last stop's record, when it was the proof (whatever it says of the pages).
  std::optional<StopRecord> stop_record;
  // ... and that record says the start-up clean-up had covered the whole library.
  bool janitor_clean = false;
  // Only the library's pages were checked (a start after a crash): its tables still need their
  // cross-check, which the session runs in the background before a stop may vouch for the file.
  bool pages_only = false;
  // No restore could be made while a file holds the library: nothing may be opened for writing.
  bool closed = false;
  // Why, and what the user can do, for standard error and the window.
  std::string closed_text;
  // What the check made of it (see check_and_restore_db).
  LibraryOutcome outcome = LibraryOutcome::Ready;
};

// What the start's check made of the library: `FirstRun` (no file beside it, a new library is
// made), `Ready` (the library in place: unchanged since its newest copy, checked, or kept because
// no copy could stand in for a file that may be the user's), `Restored` (from the newest copy that
// passed), `New` (what stood at the library's name held no library and no other file may hold
// one: it was set aside, and a new library is made). An empty file, or one without the library's
// tables, counts as damaged while a copy holds the library. The error "Cannot open library: {}"
// when the file or its folder may not be written (no permission, a read-only mount): such a
// library is never taken for damaged, and nothing is moved. A start that fails closed (no file can
// stand in while some file may hold the library, or a restore that failed) answers its error and
// sets `closed`, with the listing of the files found in `closed_text`.
std::expected<LibraryOutcome, std::string> check_and_restore_db(const std::filesystem::path& db_path);
std::expected<LibraryOutcome, std::string> check_and_restore_db(const std::filesystem::path& db_path,
                                                                LibraryAtStart& at_start);

// `Restored` from the newest copy that passes; `NoCopy` when no copy is there; an error text when
// every copy was damaged (each set aside) or the restore failed (the library is then left as it was).
enum class RestoreOutcome { Restored, NoCopy };
std::expected<RestoreOutcome, std::string> restore_from_backup(const std::filesystem::path& db_path);

// The user's explicit choice of a new library (`orlix --new-library`, or the button of the card
// that lists the files found): every file beside the library that may hold a library, and the
// records beside it, moved into a folder of their own beside it, `orlix.db.earlier-<YYYY-MM-DD>`
// (`-<n>` when that is taken); none is removed, and the lock stays. Answers that folder, or none
// when there was nothing to move. The caller holds the library's lock.
std::expected<std::optional<std::filesystem::path>, std::string> move_to_earlier_folder(
    const std::filesystem::path& db_path);

}  // namespace orlix::db
