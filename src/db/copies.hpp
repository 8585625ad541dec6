#pragma once
// The library's copies: the stop's copy, the copy made while the program runs, the promotion of
// a checked pending copy to the backup, the libraries set aside, and the unfinished copies a
// crash leaves. Which copy holds the last saved state is told at the top of file.hpp.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/changes.hpp"
#include "db/file_identity.hpp"
#include "db/copy_stamp.hpp"
#include "db/file_check.hpp"
#include "db/library_files.hpp"
#include "db/library_whole.hpp"

namespace orlix::db {

// Not used by the program: tests and a benchmark make a backup with it. The program's copies
// are the stop's (write_stop_copy) and the running one's (back_up_while_running), which the next
// session checks in full before either becomes the backup.
// It replaces the backup with a stamped, consistent copy of the live library, only when the
// library passes the integrity check, and never with a library without its tables (an empty file)
// while the backup holds them.
std::expected<void, std::string> create_backup(const std::filesystem::path& db_path);

// What the last clean stop (or a session at rest, record_library_at_rest) found the library file
// to be (`orlix.db.last-stop`): the library's
// generation and session, the file's device, inode, size and its times of change (the change of
// its status, which no program can set back, included), and whether its pages were then exactly
// those of the newest copy (nothing, not even bookkeeping, written since). A start that finds the
// file so, its log empty and its stamp that of its newest copy, knows that nothing wrote it since
// that stop without reading it; any write, by this program or another tool, changes the file's
// times. A record that does not match proves nothing, and the start reads the file as before.
struct StopRecord {
  LibraryStamp stamp;
  FileIdentity file;
  bool pages_as_copy = false;
  // A whole clean-up covered the library in this very state, or the session's own changes kept it
  // as clean as its start found it: the next start's clean-up looks only at what changed.
  bool janitor_clean = false;
  bool operator==(const StopRecord&) const = default;
};
std::optional<StopRecord> read_stop_record(const std::filesystem::path& db_path);
// The record, when it describes the library file as it is now with the stamp `stamp`.
std::optional<StopRecord> matching_stop_record(const std::filesystem::path& db_path, const LibraryStamp& stamp);

// The library's log folded into its file while the program runs, and the file then recorded as a
// stop records it (its pages no longer the copy's), so that a stop after nothing but bookkeeping
// finds the file as recorded and has nothing to read or write. Answers the record written; none,
// with nothing recorded, unless the file is still the one `opened` names, whole, with the stamp
// this process knows, and the log was folded whole at once: a writer, a reader of older pages or
// a copy being made is never waited for (a later try folds it). The record's proof holds as the
// stop's does: any later write, into the log or the file, makes it match nothing.
// `pages_as_copy`: nothing at all was written since the start found the pages the newest copy's.
// `uncommitted`, asked after the last look at the file and before the record is written, answers
// whether the session has committed nothing since its counts were taken: a commit counted after
// it put nothing into the file looked at, so the record never holds one it did not count. Nothing
// is recorded on a file system whose times are whole seconds (a later write within the second
// would leave them as they are). The log is copied into the file at the lowest priority, and
// emptied at the caller's, so that writers never wait on an idle thread.
std::optional<StopRecord> record_library_at_rest(const std::filesystem::path& db_path, const FileIdentity& opened,
                                                 bool pages_as_copy, bool janitor_clean,
                                                 const std::function<bool()>& uncommitted);

// The last stop's record, while it still describes the library file as it is, written again to
// say that a whole clean-up has covered the library in that state (one that mends nothing writes
// nothing, so the file is as recorded); true when the record says so now. The record names the
// file as it matched: a write since makes it match nothing. Without it, the newest copy's stamp,
// made before that clean-up, would send every next start over the whole library again.
bool record_whole_cleanup(const std::filesystem::path& db_path);

// What the session knows at its stop.
struct StopFacts {
  // The library was sound at start (see LibraryAtStart).
  bool sound = true;
  // The start-up clean-up has covered the whole library since the last change by anything
  // else (see CleanStop).
  bool janitor_clean = false;
  // The file the session opened (device and inode; the rest is left out); none: not known.
  std::optional<FileIdentity> opened;
  // When the session opened it, for the line that says what a replacement lost.
  std::string opened_at;
  // The start found the library at the state of its newest copy (see LibraryAtStart).
  bool unchanged_at_start = false;
  // ... with exactly that copy's pages.
  bool pages_as_copy_at_start = false;
  // What the session committed to the file it opened (changes.hpp); none: not known.
  std::optional<CommittedWrites> written;
};

// The copy of a normal stop (the window closing, a signal, the loopback door stopping). Nothing
// is copied, and nothing read, when the start found the library at its newest copy's state and
// this process committed nothing to it but bookkeeping (changes.hpp): the stamp the library still
// holds is that copy's. Nothing is copied either when the library holds exactly the pages of the
// newest copy (same generation and session, same checksum: read whole when the start could not
// tell). Either way the stop's record (StopRecord) is written.
// Otherwise the library's generation is raised, the log folded into the file, and while a read
// transaction keeps the file still every page is copied into a new file with its stamp (see
// copy_stamp.hpp) and flushed. A library of at most kCheckedAtStopBytes has its own pages
// checked beside it in that same still state ("PRAGMA quick_check"), and only a copy whose pages
// passed is renamed to the pending backup; a larger one's copy takes that name as it is, and the
// next session's full check of it begins with those pages (the check costs twice the copy, and
// the copy already holds the very bytes checked). A file written by another program while it was
// read (its times say so) is not copied. The next session checks the pending backup in full
// before it becomes the backup; one that fails makes that session distrust the library too. A session that committed a
// change is copied without reading first whether its pages are the newest copy's. While another connection keeps writes
// in the log the copy is made through SQLite's online backup instead. A library that was replaced, emptied, cut short
// or written over by another library while the program ran is not copied: its later writes were refused, and the error
// says so. A library not sound at start is not copied: "Cannot back up a library that was not sound at start". A copy
// whose pages fail their check is never put in place, and the next start checks the library in full.
std::expected<void, std::string> write_stop_copy(const std::filesystem::path& db_path, const StopFacts& facts = {});

// The largest library a stop checks itself: its pages beside its copy (about a tenth of a second),
// and a pending copy still unchecked before its own copy replaces it (about a second). A larger
// library leaves both to the next session. Tests set it lower to take a large library's paths
// with a small one; 0 restores it.
inline constexpr std::uint64_t kCheckedAtStopBytes = 64ull << 20;
std::uint64_t checked_at_stop_bytes();
void set_checked_at_stop_bytes_for_tests(std::uint64_t bytes);

// What became of the pending backup. FailedCheck: it failed its full check and was set aside (the
// library it came from is not to be trusted). SetAside: its pages were not what its stamp says,
// it bore no stamp of this program, or it lost a tie; it was kept aside, and the library is not in
// doubt. Stopped: it stays for the next session (interrupted, unreadable, not promoted).
// PagesPassed: its checksum and pages passed, and the rest was not asked for (PendingReach::Pages).
enum class PendingBackup { None, Promoted, FailedCheck, Stopped, SetAside, PagesPassed };

// How far check_pending_backup goes: the whole check, or its first parts (the copy's pages against
// its checksum, then "PRAGMA quick_check"), which find a copy of damaged pages in seconds where the
// whole check of a large copy takes a minute.
enum class PendingReach { Whole, Pages };

// Checks the pending backup in full and makes it the backup when it passes (one durable rename
// over the last good backup). One that fails is set aside with a line, and the last good backup
// stays. The check goes in parts (its pages against its stamp's checksum, "PRAGMA quick_check",
// then each table with its indexes), each recorded in `orlix.db.pending-check` as it passes, against
// the copy's stamp and the file as it was; `interruption` ends the check early, and the pending
// copy then stays for the next session, whose check goes on from the first part not passed. A
// record of another copy, or of this one as it was before something wrote it, vouches for nothing.
// Runs at the lowest processor and disk priority of the calling thread, restored afterwards.
// `idle` false: at the calling thread's own priority (a stop that checks a small copy before it
// replaces it).
PendingBackup check_pending_backup(const std::filesystem::path& db_path, Interruption* interruption = nullptr,
                                   bool idle = true, PendingReach reach = PendingReach::Whole);

// Records that the pending copy, just put in place, passed its check of the pages ("PRAGMA
// quick_check"), so that its full check in a later session begins after that part (see
// check_pending_backup).
void note_pending_pages_checked(const std::filesystem::path& db_path);

// The one cleaner of the library's folder, by kind (kind_of): it removes the temporary files of
// copies that a process ended in the middle of (it crashed while copying), with a line each, only
// while the library is there and holds their generation; nothing else. The caller holds the
// library's lock, so no other process is copying.
void remove_abandoned_copies(const std::filesystem::path& db_path);

// A copy made while the program runs (the AI tag writer's, when its queue runs empty): the
// library's generation raised, SQLite's online backup into a new file, stamped, its pages checked,
// then renamed to the pending backup, so that a million assets cost a copy rather than a full
// check. The next session checks it before it becomes the backup, as it does a stop's copy.
// Nothing is copied from a library that is gone or has none of its tables.
std::expected<void, std::string> back_up_while_running(const std::filesystem::path& db_path);

// The copies beside the library, newest first (the ranking at the top of file.hpp, the library
// left out): a copy that cannot be read first (it may be the newest), then copies by generation,
// then the copies of an earlier version that the old clean-stop record names, its backup, and
// last the copies of an earlier version that no record names.
struct FoundCopy {
  enum class Source {
    Stamped,     // its stamp at its end
    HeldStamp,   // its stamp at its end is garbled or cut: ranked by the one its pages hold
    Recorded,    // a copy of an earlier version (no stamp) that the old record names, or its backup
    Unrecorded,  // a copy of an earlier version that no record names
    Unreadable,  // it cannot be read (permissions, an I/O error)
  };
  std::filesystem::path path;
  std::optional<CopyStamp> stamp;  // generation and session; none for an earlier version's or an unreadable copy
  bool checked = false;            // at the backup's name: it passed the full check
  Source source = Source::Stamped;
  std::string unreadable;  // why it cannot be read
};
std::vector<FoundCopy> copies_newest_first(const std::filesystem::path& db_path);

// Whether the library file holds exactly the pages of the copy `stamp` describes (read whole and
// checksummed): then it is that copy's library, wherever it was moved, and nothing changed since.
bool library_is_copy(const std::filesystem::path& db_path, const CopyStamp& stamp);

// The library's stamp as this process last found or wrote it; a stop finding another in the file
// knows that another library was written over it.
void note_library_stamp(const std::filesystem::path& db_path, std::optional<LibraryStamp> stamp);
std::optional<LibraryStamp> noted_library_stamp(const std::filesystem::path& db_path);
// The library's stamp as this session's start found it: a stop's copy replaces only the pending
// copy of that very state (the library descends from it); any other is set aside.
void note_start_stamp(const std::filesystem::path& db_path, std::optional<LibraryStamp> stamp);

// What the restore shares with the copies
// ---------------------------------------

// A file that cannot be used is set aside, with its log, so that nothing the user built is thrown
// away: renamed to "<name>.corrupt-<n>", n one above every such name beside it (never the clock,
// which may go back), never copied, so it needs no free space. Answers the new path; none only
// when a file is there and cannot be moved. `what` names what the file is and why ("Damaged
// database", "A copy whose pages differ from its stamp"), for the line. Nothing set aside is ever
// removed by the program.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file, std::string_view what);
bool move_corrupt_aside(const std::filesystem::path& db_path, std::string_view what = "Damaged database");

// The files set aside beside the library and the bytes they take.
struct SetAsideFiles {
  std::vector<std::filesystem::path> files;
  std::uint64_t bytes = 0;
};
SetAsideFiles set_aside_files(const std::filesystem::path& db_path);
// What the window offers when the files set aside take more room than the library: "N file(s)
// set aside take X, more than the library's Y"; none otherwise.
std::optional<std::string> set_aside_room(const std::filesystem::path& db_path);
// The user's confirmed removal of every file set aside beside the library (by name in the folder
// opened, never through a link), each with a line; answers what was removed.
std::expected<std::string, std::string> remove_set_aside_files(const std::filesystem::path& db_path);

// Every rename of a copy into its place: `from` renamed over `to` in one rename, the folder
// flushed after it; a test's stop point `point` (when given) comes just before the rename.
std::expected<void, std::string> install_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 const char* point);

// Puts the checked pending copy in the backup's place by one rename, the folder flushed after it:
// a crash leaves the old backup and the pending copy, or the new backup alone.
std::expected<void, std::string> promote_pending(const std::filesystem::path& pending,
                                                 const std::filesystem::path& backup);

// The database part of the copy `source` (the bytes before its stamp: `bytes`) put in the
// library's place: written to `temp` and flushed; then `before_rename` (which sets the damaged
// library aside; false stops) and the rename over `target`, the folder flushed. A failure (a full
// disk) leaves `target` as it was.
std::expected<void, CopyFailure> restore_pages_durably(const std::filesystem::path& source, std::uint64_t bytes,
                                                       const std::filesystem::path& target,
                                                       const std::filesystem::path& temp,
                                                       const std::function<bool()>& before_rename);

// Removes a file when it is there; a failure is ignored.
void remove_if_present(const std::filesystem::path& p);

}  // namespace orlix::db
