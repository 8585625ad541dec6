#include "db/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "db/clean_stop.hpp"
#include "db/connection.hpp"
#include "db/sql.hpp"
#include "platform/file_ops.hpp"
#include "platform/known_folders.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

fs::path with_extension(const fs::path& db_path, std::string_view extension) {
  fs::path p = db_path;
  p.replace_extension(extension);
  return p;
}

void remove_if_present(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// A library that cannot be used is kept beside the new one, with its log, so that nothing the
// user built is thrown away (a library that merely could not be opened may hold newer work
// than the backup). False only when a file is there and cannot be moved.
bool move_corrupt_aside(const fs::path& db_path) {
  if (!platform::entry_metadata_readable(db_path)) return true;
  fs::path aside = db_path;
  aside += fmt::format(".corrupt-{}", clock::unix_seconds());
  for (int n = 1; platform::entry_metadata_readable(aside); ++n) {
    aside = db_path;
    aside += fmt::format(".corrupt-{}-{}", clock::unix_seconds(), n);
  }
  std::error_code ec;
  fs::rename(db_path, aside, ec);
  if (ec) {
    log::out("[DB Check] ⚠️ Could not move the damaged database aside: {}", ec.message());
    return false;
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = db_path;
    companion += suffix;
    if (!platform::entry_metadata_readable(companion)) continue;
    fs::path target = aside;
    target += suffix;
    fs::rename(companion, target, ec);
  }
  log::out("[DB Check] 📦 Damaged database kept as {}", aside.string());
  return true;
}

// Writes a consistent snapshot of the live library to `tmp` with SQLite's online backup, so
// that writers on other connections can never tear the copy. A failed copy is removed.
std::expected<void, std::string> write_snapshot(const fs::path& db_path, const fs::path& tmp) {
  remove_if_present(tmp);
  fs::path tmp_journal = tmp;
  tmp_journal += "-journal";
  remove_if_present(tmp_journal);

  Connection src = ORLIX_TRY(Connection::open(db_path));
  {
    Connection dest = ORLIX_TRY(Connection::open(tmp));
    // The durable replace flushes the file before it renames it into place.
    (void)dest.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
    sqlite3_backup* backup = sqlite3_backup_init(dest.raw(), "main", src.raw(), "main");
    if (backup == nullptr) {
      std::string message = dest.errmsg();
      dest.close();
      remove_if_present(tmp);
      return std::unexpected(message);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    int rc = SQLITE_OK;
    while (true) {
      rc = sqlite3_backup_step(backup, -1);
      if (rc == SQLITE_OK) continue;
      if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      break;
    }
    int finish = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finish != SQLITE_OK) {
      std::string message = rc != SQLITE_DONE ? std::string(sqlite3_errstr(rc)) : dest.errmsg();
      dest.close();
      remove_if_present(tmp);
      return std::unexpected(message);
    }
  }
  return {};
}

// The snapshot swaps in by a durable replace: the last good backup stays whole until the new
// one is complete on disk.
std::expected<void, std::string> snapshot_to(const fs::path& db_path, const fs::path& backup_path) {
  // One temporary name per process: two instances stopping together each finish their own
  // copy, and the later rename wins whole.
  fs::path tmp = backup_path;
  tmp += fmt::format(".{}.tmp", ::getpid());
  auto replaced = platform::replace_file_durably(
      backup_path, tmp, [&](const fs::path& temp) { return write_snapshot(db_path, temp); });
  if (!replaced) return std::unexpected(replaced.error().message);
  return {};
}

// Whether an existing database file holds this program's tables. An empty file, or a database
// of some other program, passes the integrity check all the same. A probe never creates the
// file it looks for.
bool has_library_tables(const fs::path& path) {
  if (!platform::entry_metadata_readable(path)) return false;
  auto conn = Connection::open(path, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) return false;
  auto n = conn->query_int64(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('projects', 'assets')");
  return n && *n == 2;
}

// Why a healthy-looking library is no library at all; none when it holds the tables.
std::optional<std::string> missing_library_tables(const fs::path& path) {
  if (has_library_tables(path)) return std::nullopt;
  std::error_code ec;
  return fs::file_size(path, ec) == 0 && !ec ? "the library file is empty"
                                              : "the library file holds none of the library's tables";
}

// The library cannot be opened for writing for lack of permission or on a read-only mount:
// the system's text, which no restore can mend. Such a library is reported, never moved.
std::optional<std::string> refused_access(const fs::path& db_path) {
  auto refused = [](int err) { return err == EACCES || err == EPERM || err == EROFS; };
  const int fd = ::open(db_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (refused(err)) return std::string(std::strerror(err));
  } else {
    ::close(fd);
  }
  // The log and its index are created beside the file.
  if (::faccessat(AT_FDCWD, db_path.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int err = errno;
    if (refused(err)) return std::string(std::strerror(err));
  }
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, std::string> get_db_path() {
  if (!platform::local_app_data_dir()) return std::unexpected(std::string("Failed to find local data directory"));
  auto dir = platform::orlix_data_dir();
  if (!dir) return std::unexpected("Failed to create Orlix directory: " + dir.error());
  return *dir / "orlix.db";
}

fs::path backup_path_for(const fs::path& db_path) { return with_extension(db_path, ".db.backup"); }
fs::path wal_path_for(const fs::path& db_path) { return with_extension(db_path, ".db-wal"); }
fs::path shm_path_for(const fs::path& db_path) { return with_extension(db_path, ".db-shm"); }

IntegrityStatus check_db_integrity(const fs::path& path) {
  using Kind = IntegrityStatus::Kind;
  auto conn = Connection::open(path);
  if (!conn) return {Kind::CannotOpen, conn.error()};
  auto st = sql::first_row(*conn, "PRAGMA integrity_check");
  if (!st) return {Kind::Corrupted, st.error()};
  std::string first = st->column_text(0);
  if (first == "ok") return {Kind::Healthy, {}};
  return {Kind::Corrupted, first};
}

std::expected<bool, std::string> check_and_restore_db() {
  auto db_path = get_db_path();
  if (!db_path) return std::unexpected(db_path.error());
  if (!platform::entry_metadata_readable(*db_path)) {
    log::out("[DB Check] 📂 Database does not exist yet (first run)");
    return true;
  }
  if (auto refused = refused_access(*db_path)) {
    log::out("[DB Check] ❌ Cannot open library: {}", *refused);
    return std::unexpected("Cannot open library: " + *refused);
  }
  if (unchanged_since_clean_stop(*db_path)) {
    log::out("[DB Check] ✅ Database unchanged since its full check at the last clean stop, full check skipped");
    return true;
  }
  IntegrityStatus status = check_db_integrity(*db_path);
  if (status.kind == IntegrityStatus::Kind::Healthy && has_library_tables(backup_path_for(*db_path))) {
    // An empty or foreign file in place of the library is as unusable as a damaged one while a
    // backup holds the library: a fresh start would lose every project, and the next backup
    // would replace the good one.
    if (auto missing = missing_library_tables(*db_path)) status = {IntegrityStatus::Kind::Corrupted, *missing};
  }
  switch (status.kind) {
    case IntegrityStatus::Kind::Healthy:
      log::out("[DB Check] ✅ Database integrity OK");
      return true;
    case IntegrityStatus::Kind::Corrupted: {
      log::out("[DB Check] ❌ Database is corrupted: {}", status.text);
      log::out("[DB Check] 🔄 Attempting to restore from backup...");
      auto restored = restore_from_backup();
      if (restored && *restored) {
        log::out("[DB Check] ✅ Successfully restored from backup");
        return true;
      }
      if (restored) {
        log::out("[DB Check] ⚠️ No backup available, starting fresh");
      } else {
        log::out("[DB Check] ❌ Restore failed: {}", restored.error());
      }
      move_corrupt_aside(*db_path);
      return false;
    }
    case IntegrityStatus::Kind::CannotOpen: {
      log::out("[DB Check] ❌ Cannot open database: {}", status.text);
      auto restored = restore_from_backup();
      if (restored && *restored) return true;
      move_corrupt_aside(*db_path);
      return false;
    }
  }
  return false;
}

std::expected<bool, std::string> restore_from_backup() {
  auto db_path = get_db_path();
  if (!db_path) return std::unexpected(db_path.error());
  const fs::path backup = backup_path_for(*db_path);
  if (!platform::entry_metadata_readable(backup)) {
    log::out("[DB Restore] ⚠️ No backup file found");
    return false;
  }
  IntegrityStatus status = check_db_integrity(backup);
  if (status.kind == IntegrityStatus::Kind::Corrupted) {
    log::out("[DB Restore] ❌ Backup is also corrupted: {}", status.text);
    return std::unexpected("Backup is corrupted: " + status.text);
  }
  if (status.kind == IntegrityStatus::Kind::CannotOpen) {
    log::out("[DB Restore] ❌ Cannot open backup: {}", status.text);
    return std::unexpected("Cannot open backup: " + status.text);
  }
  // The unusable library and its log are set aside, never deleted.
  if (!move_corrupt_aside(*db_path)) return std::unexpected(std::string("Failed to remove corrupted DB: cannot move it aside"));
  remove_if_present(wal_path_for(*db_path));
  remove_if_present(shm_path_for(*db_path));
  // Copied beside the library and renamed into place, so a failed copy leaves no half file.
  // A failed flush of the copy does not hold the restore back.
  fs::path tmp = *db_path;
  tmp += fmt::format(".restore.{}.tmp", ::getpid());
  const auto copy_backup = [&](const fs::path& temp) -> std::expected<void, std::string> {
    std::error_code ec;
    fs::copy_file(backup, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) return {};
    remove_if_present(temp);
    return std::unexpected(ec.message());
  };
  if (auto r = platform::replace_file_durably(*db_path, tmp, copy_backup, {.flush_may_fail = true}); !r)
    return std::unexpected("Failed to restore from backup: " + r.error().message);
  log::out("[DB Restore] ✅ Database restored from backup");
  return true;
}

std::expected<void, std::string> create_backup() {
  // One backup at a time: the close handler and the AI tag writer may ask together.
  static std::mutex backup_mutex;
  std::lock_guard lock(backup_mutex);

  auto db_path = get_db_path();
  if (!db_path) return std::unexpected(db_path.error());
  const fs::path backup = backup_path_for(*db_path);
  if (!platform::entry_metadata_readable(*db_path)) return std::unexpected(std::string("Database file does not exist"));

  IntegrityStatus status = check_db_integrity(*db_path);
  if (status.kind == IntegrityStatus::Kind::Corrupted) {
    log::out("[DB Backup] ⚠️ Skipping backup - DB is corrupted: {}", status.text);
    return std::unexpected("Cannot backup corrupted database: " + status.text);
  }
  if (status.kind == IntegrityStatus::Kind::CannotOpen) {
    log::out("[DB Backup] ⚠️ Skipping backup - cannot open DB: {}", status.text);
    return std::unexpected("Cannot open database: " + status.text);
  }

  if (has_library_tables(backup)) {
    if (auto missing = missing_library_tables(*db_path)) {
      log::out("[DB Backup] ⚠️ Skipping backup - DB has no library: {}", *missing);
      return std::unexpected("Cannot backup a database without the library: " + *missing);
    }
  }

  if (auto conn = Connection::open(*db_path)) (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");

  if (auto copied = snapshot_to(*db_path, backup); !copied) {
    return std::unexpected("Failed to copy database: " + copied.error());
  }
  log::out("[DB Backup] ✅ Backup created: {}", backup.string());
  return {};
}

std::expected<void, std::string> back_up_at_stop() {
  auto db_path = get_db_path();
  if (!db_path) return std::unexpected(db_path.error());
  const fs::path backup = backup_path_for(*db_path);
  if (unchanged_since_clean_stop(*db_path)) {
    const auto record = read_clean_stop(*db_path);
    const auto copy = identify_file(backup, true);
    if (record && copy && *copy == record->backup) {
      log::out("[DB Backup] ✅ Backup is current: the database is unchanged since its last check");
      return {};
    }
  }
  // The log is folded into the file first, so that the file alone holds what the check reads.
  if (platform::entry_metadata_readable(*db_path)) {
    if (auto conn = Connection::open(*db_path, default_open_flags() & ~SQLITE_OPEN_CREATE))
      (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const auto before = identify_file(*db_path, true);
  if (auto made = create_backup(); !made) return made;
  // Recorded only when nothing wrote between the check and the copy: the same file, untouched,
  // and no frames in its log.
  const auto after = identify_file(*db_path, true);
  const auto copy = identify_file(backup, true);
  struct stat wal {};
  const bool log_empty = ::lstat(wal_path_for(*db_path).c_str(), &wal) != 0 || (S_ISREG(wal.st_mode) && wal.st_size == 0);
  if (before && after && copy && *before == *after && log_empty) {
    if (auto r = write_clean_stop(*db_path, CleanStop{*after, *copy}); !r)
      log::out("[DB Backup] ⚠️ Could not record the clean stop: {}", r.error());
  }
  return {};
}

}  // namespace orlix::db
