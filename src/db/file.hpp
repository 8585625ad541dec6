#pragma once
// The library database file: where it lives (library_files.hpp), the start-up health check
// (built on file_check.hpp) and restoring it from its newest good copy (copies.hpp).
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
#include <expected>
#include <filesystem>
#include <string>

#include "db/clean_stop.hpp"
#include "db/copies.hpp"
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
};

// true: the library at `db_path` is ready (first run, healthy, unchanged since the full check of
// its last clean stop, restored); false: no usable file is left and
// the initialisation starts a fresh library. An empty file, or one without the library's tables,
// counts as damaged while the backup holds the library. "Cannot open library: {}" when the file or its folder may not
// be written (no permission, a read-only mount): such a library is never taken for damaged, and nothing is moved.
std::expected<bool, std::string> check_and_restore_db(const std::filesystem::path& db_path);
std::expected<bool, std::string> check_and_restore_db(const std::filesystem::path& db_path, LibraryAtStart& at_start);

// true: restored; false: there is no backup; or an error text.
std::expected<bool, std::string> restore_from_backup(const std::filesystem::path& db_path);

}  // namespace orlix::db
