#pragma once
// Where the library lives and the names of the files beside it: SQLite's log and its index, the
// copies (the backup, the pending copy of the last stop, the kept copy of an earlier version), the
// lock, the clean-stop record, the mark of a failed check, and the files set aside. Every area
// that touches one of them names it from here, and tells them apart by kind_of alone.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::db {

// The library's own name in the program's folder.
inline constexpr std::string_view kLibraryFileName = "orlix.db";

// `orlix.db` in the program's folder under the local application data folder, created when
// missing. Resolved afresh at every call: the session resolves it once at its start and passes it.
std::expected<std::filesystem::path, std::string> get_db_path();

// SQLite's companions of a database file, which go wherever the file goes: its log and the log's
// index (`orlix.db-wal`, `orlix.db-shm`).
inline constexpr std::array<const char*, 2> kLogSuffixes{"-wal", "-shm"};
std::filesystem::path wal_path_for(const std::filesystem::path& db_path);
std::filesystem::path shm_path_for(const std::filesystem::path& db_path);
// The rollback journal beside a copy being written (a copy is written without a log).
inline constexpr std::string_view kRollbackJournalSuffix = "-journal";

// The backup, `orlix.db.backup`: only ever a copy that passed the full check.
std::filesystem::path backup_path_for(const std::filesystem::path& db_path);
// The copy a stop made, `orlix.db.backup.pending`: it becomes the backup only once a later
// session has checked it in full. A restore reads it when it ranks first (it is then checked in
// full before it stands in).
std::filesystem::path pending_backup_path_for(const std::filesystem::path& db_path);
// The copy an earlier version kept, `orlix.db.backup.previous` (its stop moved an unchecked
// pending copy there before it made the next); no stop of this version makes one. It is read at a
// restore, and goes once a newer backup passed its check.
std::filesystem::path previous_backup_path_for(const std::filesystem::path& db_path);

// The lock a process holds on the library, `orlix.db.lock` (library_lock.hpp).
std::filesystem::path lock_path_for(const std::filesystem::path& db_path);
// The clean-stop record, `orlix.db.clean-stop` (clean_stop.hpp).
std::filesystem::path clean_stop_path_for(const std::filesystem::path& db_path);
// The mark of a failed check, `orlix.db.check-failed`: the next start checks the library in full.
std::filesystem::path check_failed_path_for(const std::filesystem::path& db_path);
// What the last clean stop found the library file to be, `orlix.db.last-stop` (copies.hpp).
std::filesystem::path last_stop_path_for(const std::filesystem::path& db_path);
// Which parts of the pending copy's full check passed, `orlix.db.pending-check` (copies.hpp).
std::filesystem::path pending_check_path_for(const std::filesystem::path& db_path);

// A file set aside is `<its name>.corrupt-<n>`, n one above every such number beside it (earlier
// versions numbered them by the clock: `-<seconds>` or `-<seconds>-<n>`).
inline constexpr std::string_view kSetAsideMark = ".corrupt-";
// One temporary name per process beside `target`, "<target>.<pid>.tmp": two instances stopping
// together each finish their own copy, and the later rename wins whole.
std::filesystem::path temp_name_for(const std::filesystem::path& target);
// Whether `name` is such a temporary name of the file named `target`.
bool is_temp_name_of(const std::string& name, const std::string& target);

// Creates the library empty and for its owner alone (0600) unless it is there, before SQLite
// opens it: SQLite gives its log and the log's index the library's own mode. Never through a link.
std::expected<void, std::string> create_private_library(const std::filesystem::path& db_path);

// Narrows the program's folder to its owner (0700) and each regular file of the owner's directly
// in it to the owner's read and write (0600), relative to the folder and never through a link.
// Answers what changed ("Orlix 0755 -> 0700", "orlix.db 0644 -> 0600"); what cannot be narrowed
// is left as it is and said as "<name>: <cause>".
std::vector<std::string> narrow_to_owner(const std::filesystem::path& dir);

// A restore's copy is written at `orlix.db.restore.<pid>.tmp` before it takes the library's name.
inline constexpr std::string_view kRestoreMark = ".restore";

// The folder that a new library chosen by the user moves every earlier file into:
// `orlix.db.earlier-<YYYY-MM-DD>` (`-<n>` after it when that is taken).
inline constexpr std::string_view kEarlierMark = ".earlier-";

// What a name beside the library is, by its name alone. Every part that lists the library's folder
// asks this one function.
enum class FileKind {
  Library,   // orlix.db
  Log,       // its log, the log's index, a rollback journal
  Backup,    // orlix.db.backup
  Pending,   // orlix.db.backup.pending
  Previous,  // orlix.db.backup.previous (an earlier version's kept copy)
  SetAside,  // <any of these>.corrupt-<n>, and its companions
  Temp,      // <backup|pending|restore>.<pid>.tmp: a copy a process did not finish
  Earlier,   // orlix.db.earlier-<date>: a folder of files the user chose to start anew from
  Record,    // the lock, the clean-stop record, the mark of a failed check
  Other,     // not the library's
};
FileKind kind_of(std::string_view name, std::string_view library = kLibraryFileName);
// What a user is told a kind is ("the library", "the backup", ...).
std::string_view kind_text(FileKind kind);
// Whether a file of this kind may hold the library's state (its pages, or writes not yet in them).
bool may_hold_library(FileKind kind);

// The files beside the library that may hold a library (by kind, and not empty), in name order:
// the library itself included when it is there. A link at such a name counts: it is never followed.
struct FolderFile {
  std::string name;
  FileKind kind = FileKind::Other;
  std::uint64_t bytes = 0;
};
std::vector<FolderFile> files_that_may_hold_library(const std::filesystem::path& db_path);

}  // namespace orlix::db
