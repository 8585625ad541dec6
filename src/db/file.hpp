#pragma once
// The library database file: where it lives, the start-up health check, restoring it from
// its backup copy, and making that copy.
#include <expected>
#include <filesystem>
#include <string>

namespace orlix::db {

// `orlix.db` in the program's folder under the local application data folder, created
// when missing. Resolved afresh at every call.
std::expected<std::filesystem::path, std::string> get_db_path();

// The companions of a database path: `orlix.db.backup`, `orlix.db-wal`, `orlix.db-shm`.
std::filesystem::path backup_path_for(const std::filesystem::path& db_path);
std::filesystem::path wal_path_for(const std::filesystem::path& db_path);
std::filesystem::path shm_path_for(const std::filesystem::path& db_path);

struct IntegrityStatus {
  enum class Kind { Healthy, Corrupted, CannotOpen };
  Kind kind = Kind::Healthy;
  std::string text;  // the check's answer or the error text; empty when healthy
};

// Runs "PRAGMA integrity_check" on a connection of its own. The connection is opened with
// the create flag, so callers test that the file exists first.
IntegrityStatus check_db_integrity(const std::filesystem::path& path);

// true: the file is ready (first run, healthy, unchanged since the full check of its last clean
// stop, restored); false: no usable file is left and
// the initialisation starts a fresh library. An empty file, or one without the library's tables,
// counts as damaged while the backup holds the library. An error when the path cannot be
// resolved, and "Cannot open library: {}" when the file or its folder may not be written (no
// permission, a read-only mount): such a library is never taken for damaged, and nothing is
// moved.
std::expected<bool, std::string> check_and_restore_db();

// true: restored; false: there is no backup; or an error text.
std::expected<bool, std::string> restore_from_backup();

// Replaces the backup copy with a consistent copy of the live library, only when the library
// passes the integrity check, and never with a library without its tables (an empty file)
// while the backup holds them.
std::expected<void, std::string> create_backup();

// The backup of a clean stop (the window closing, the loopback door stopping): the same as
// `create_backup`, after which a library that nothing wrote to meanwhile is recorded as checked
// (the clean-stop record beside it), so that the next start needs no second full check. A
// library and backup that still match that record are left as they are: the backup is current.
std::expected<void, std::string> back_up_at_stop();

// What the AI tag writer calls: the same as `create_backup`.
inline std::expected<void, std::string> backup_database() { return create_backup(); }

}  // namespace orlix::db
