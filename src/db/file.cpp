#include "db/file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "db/clean_stop.hpp"
#include "db/connection.hpp"
#include "db/elapsed.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "platform/file_copy.hpp"
#include "platform/file_ops.hpp"
#include "platform/known_folders.hpp"
#include "platform/unique_fd.hpp"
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

// How a check opens a file: the live library, through its log; or a copy that nothing writes
// (the pending backup), read as it lies: read-only and immutable, so that SQLite makes no log and
// no log index beside it, which a stop in the middle of the check would leave behind (a copy
// taken from a library in WAL mode keeps that mode in its header).
enum class Opening { Live, Copy };

std::expected<Connection, std::string> open_for_check(const fs::path& path, Opening how, int live_flags) {
  if (how == Opening::Live) return Connection::open(path, live_flags);
  std::string uri = "file:";
  for (const unsigned char c : path.string()) {
    if (c == '%' || c == '?' || c == '#' || c <= 0x20 || c >= 0x7F)
      uri += fmt::format("%{:02X}", c);
    else
      uri += static_cast<char>(c);
  }
  uri += "?mode=ro&immutable=1";
  return Connection::open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

// Whether an existing database file holds this program's tables. An empty file, or a database
// of some other program, passes the integrity check all the same. A probe never creates the
// file it looks for.
bool has_library_tables(const fs::path& path, Opening how = Opening::Live) {
  if (!platform::entry_metadata_readable(path)) return false;
  auto conn = open_for_check(path, how, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) return false;
  auto n = conn->query_int64(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('projects', 'assets')");
  return n && *n == 2;
}

// Why a healthy-looking library is no library at all; none when it holds the tables.
std::optional<std::string> missing_library_tables(const fs::path& path, Opening how = Opening::Live) {
  if (has_library_tables(path, how)) return std::nullopt;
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

// Bytes this thread has read through the system so far (its `rchar`); none where the system
// does not tell.
std::optional<std::uint64_t> bytes_read_by(pid_t tid) {
  std::ifstream io(fmt::format("/proc/self/task/{}/io", tid));
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 30)) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / (1 << 30));
  if (bytes >= (std::uint64_t{1} << 20)) return fmt::format("{:.0f} MB", static_cast<double>(bytes) / (1 << 20));
  return fmt::format("{} KB", (bytes + 1023) / 1024);
}

// The integrity check on a connection of its own, which `interruption` can end.
IntegrityStatus run_integrity_check(const fs::path& path, Interruption* interruption, Opening how = Opening::Live) {
  using Kind = IntegrityStatus::Kind;
  auto conn = open_for_check(path, how, default_open_flags());
  if (!conn) return {Kind::CannotOpen, conn.error()};
  conn->busy_timeout(5000);
  if (interruption != nullptr) {
    interruption->attach(conn->raw());
    if (interruption->stopped()) sqlite3_interrupt(conn->raw());
  }
  IntegrityStatus status = [&]() -> IntegrityStatus {
    auto st = sql::first_row(*conn, "PRAGMA integrity_check");
    if (!st) return {Kind::Corrupted, st.error()};
    std::string first = st->column_text(0);
    if (first == "ok") return {Kind::Healthy, {}};
    return {Kind::Corrupted, first};
  }();
  if (interruption != nullptr) interruption->detach();
  return status;
}

// Lowers the calling thread to the idle processor and disk priority, and restores both when it goes.
class IdlePriority {
 public:
  IdlePriority() {
    tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
    errno = 0;
    nice_ = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid_));
    had_nice_ = errno == 0;
    io_ = static_cast<int>(::syscall(SYS_ioprio_get, kWhoProcess, tid_));
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), 19);
    (void)::syscall(SYS_ioprio_set, kWhoProcess, tid_, kIdleClass << kClassShift);
  }
  ~IdlePriority() {
    if (had_nice_) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), nice_);
    if (io_ >= 0) (void)::syscall(SYS_ioprio_set, kWhoProcess, tid_, io_);
  }
  IdlePriority(const IdlePriority&) = delete;
  IdlePriority& operator=(const IdlePriority&) = delete;

 private:
  // The kernel's values for ioprio_set (linux/ioprio.h): one thread, the idle class.
  static constexpr int kWhoProcess = 1;
  static constexpr int kIdleClass = 3;
  static constexpr int kClassShift = 13;
  pid_t tid_ = 0;
  int nice_ = 0;
  bool had_nice_ = false;
  int io_ = -1;
};

// Temporary names of the copies beside the library: "<name>.<pid>.tmp".
bool is_copy_temp_of(const std::string& name, const std::string& target) {
  if (!name.starts_with(target + ".") || !name.ends_with(".tmp")) return false;
  const std::string pid = name.substr(target.size() + 1, name.size() - target.size() - 5);
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

void Interruption::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (db_ != nullptr) sqlite3_interrupt(db_);
}

void Interruption::attach(sqlite3* db) {
  std::lock_guard lock(mutex_);
  db_ = db;
}

void Interruption::detach() {
  std::lock_guard lock(mutex_);
  db_ = nullptr;
}

IntegrityStatus check_db_integrity_reporting(const fs::path& path, std::chrono::milliseconds every,
                                             Interruption* interruption) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  const auto read_at_start = bytes_read_by(tid).value_or(0);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread reporter([&] {
    std::unique_lock lock(mutex);
    while (!cv.wait_for(lock, every, [&] { return done; })) {
      const auto read = bytes_read_by(tid);
      log::out("[DB Check] ⏳ Checking the whole library ({}): {}, {} read", ec ? std::string("?") : size_text(size),
               elapsed_since(start), read ? size_text(*read - read_at_start) : std::string("?"));
    }
  });
  IntegrityStatus status = run_integrity_check(path, interruption);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  cv.notify_all();
  reporter.join();
  return status;
}

std::expected<fs::path, std::string> get_db_path() {
  if (!platform::local_app_data_dir()) return std::unexpected(std::string("Failed to find local data directory"));
  auto dir = platform::orlix_data_dir();
  if (!dir) return std::unexpected("Failed to create Orlix directory: " + dir.error());
  return *dir / "orlix.db";
}

fs::path backup_path_for(const fs::path& db_path) { return with_extension(db_path, ".db.backup"); }
fs::path pending_backup_path_for(const fs::path& db_path) { return with_extension(db_path, ".db.backup.pending"); }
fs::path wal_path_for(const fs::path& db_path) { return with_extension(db_path, ".db-wal"); }
fs::path shm_path_for(const fs::path& db_path) { return with_extension(db_path, ".db-shm"); }

IntegrityStatus check_db_integrity(const fs::path& path) { return run_integrity_check(path, nullptr); }

namespace {

// The start's full check of a library that no clean-stop record vouches for, and the restore
// of one that fails it.
std::expected<bool, std::string> check_in_full_and_restore(const fs::path& db_path) {
  IntegrityStatus status = check_db_integrity_reporting(db_path);
  if (status.kind == IntegrityStatus::Kind::Healthy && has_library_tables(backup_path_for(db_path))) {
    // An empty or foreign file in place of the library is as unusable as a damaged one while a
    // backup holds the library: a fresh start would lose every project, and the next backup
    // would replace the good one.
    if (auto missing = missing_library_tables(db_path)) status = {IntegrityStatus::Kind::Corrupted, *missing};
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
      move_corrupt_aside(db_path);
      return false;
    }
    case IntegrityStatus::Kind::CannotOpen: {
      log::out("[DB Check] ❌ Cannot open database: {}", status.text);
      auto restored = restore_from_backup();
      if (restored && *restored) return true;
      move_corrupt_aside(db_path);
      return false;
    }
  }
  return false;
}

}  // namespace

std::expected<bool, std::string> check_and_restore_db() {
  LibraryAtStart at_start;
  return check_and_restore_db(at_start);
}

std::expected<bool, std::string> check_and_restore_db(LibraryAtStart& at_start) {
  at_start = {};
  auto ready = [&]() -> std::expected<bool, std::string> {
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
    if (auto record = matching_clean_stop(*db_path)) {
      log::out("[DB Check] ✅ Database unchanged since its full check at the last clean stop, full check skipped");
      at_start.unchanged_since_clean_stop = true;
      at_start.janitor_clean = record->janitor_clean;
      return true;
    }
    return check_in_full_and_restore(*db_path);
  }();
  at_start.sound = ready.has_value();
  return ready;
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

namespace {

// The library's file copied to the pending backup, while the caller's read transaction keeps it
// still. The earlier pending copy goes first: it is older than this one and was never checked.
std::expected<void, std::string> copy_to_pending(const fs::path& db_path, const fs::path& pending) {
  remove_if_present(pending);
  fs::path tmp = pending;
  tmp += fmt::format(".{}.tmp", ::getpid());
  auto placed = platform::copy_file_into_place(db_path, pending, tmp, platform::ExistingTarget::Replace);
  if (!placed) return std::unexpected(placed.error());
  return {};
}

}  // namespace

std::expected<void, std::string> back_up_at_stop(const StopFacts& facts) {
  auto db_path = get_db_path();
  if (!db_path) return std::unexpected(db_path.error());
  const fs::path backup = backup_path_for(*db_path);
  const fs::path pending = pending_backup_path_for(*db_path);
  if (!platform::entry_metadata_readable(*db_path)) return std::unexpected(std::string("Database file does not exist"));
  if (!facts.sound) {
    log::out("[DB Backup] ⚠️ Skipping backup - the library was not sound at start");
    return std::unexpected(std::string("Cannot back up a library that was not sound at start"));
  }

  if (auto record = matching_clean_stop(*db_path)) {
    const auto copy_matches = [&](const fs::path& p) {
      const auto id = identify_file(p, true);
      return id && same_copy(*id, record->backup);
    };
    if (copy_matches(pending) || copy_matches(backup)) {
      // What the clean-up covered in this session goes into the record; the file stays as it is.
      if (facts.janitor_clean && !record->janitor_clean) {
        record->janitor_clean = true;
        if (auto r = write_clean_stop(*db_path, *record); !r)
          log::out("[DB Backup] ⚠️ Could not record the clean stop: {}", r.error());
      }
      log::out("[DB Backup] ✅ Backup is current: the database is unchanged since its last check");
      return {};
    }
  }

  auto conn = Connection::open(*db_path, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) return std::unexpected("Cannot open database: " + conn.error());
  conn->busy_timeout(5000);
  // The log folded into the file; then a read transaction begun on an empty log keeps every
  // checkpoint from writing into the file until it ends, so the file can be copied whole.
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  auto reading = Transaction::begin(*conn);
  if (!reading) return std::unexpected("Cannot open database: " + reading.error());
  if (auto r = conn->query_int64("SELECT COUNT(*) FROM sqlite_master"); !r)
    return std::unexpected("Cannot open database: " + r.error());
  if (!log_is_empty(*db_path)) {
    // Another connection keeps writes in the log: a copy through SQLite holds them, and no
    // record is written, so the next start checks the library in full.
    reading->rollback();
    conn->close();
    if (auto copied = snapshot_to(*db_path, pending); !copied)
      return std::unexpected("Failed to copy database: " + copied.error());
    log::out("[DB Backup] ✅ Backup created: {} (another connection is writing: no clean stop recorded)", pending.string());
    return {};
  }
  const auto before = identify_file(*db_path, true);
  if (auto copied = copy_to_pending(*db_path, pending); !copied)
    return std::unexpected("Failed to copy database: " + copied.error());
  const auto after = identify_file(*db_path, true);
  const auto copy = identify_file(pending, true);
  reading->rollback();
  conn->close();
  // Recorded only when nothing wrote meanwhile: the same file, untouched, and no frames in its log.
  if (before && after && copy && *before == *after && log_is_empty(*db_path)) {
    if (auto r = write_clean_stop(*db_path, CleanStop{*after, *copy, facts.janitor_clean}); !r)
      log::out("[DB Backup] ⚠️ Could not record the clean stop: {}", r.error());
  }
  log::out("[DB Backup] ✅ Backup created: {}", pending.string());
  return {};
}

std::expected<void, std::string> back_up_while_running() {
  auto db_path = get_db_path();
  if (!db_path) return std::unexpected(db_path.error());
  if (!platform::entry_metadata_readable(*db_path)) return std::unexpected(std::string("Database file does not exist"));
  if (auto missing = missing_library_tables(*db_path))
    return std::unexpected("Cannot backup a database without the library: " + *missing);
  const fs::path pending = pending_backup_path_for(*db_path);
  if (auto copied = snapshot_to(*db_path, pending); !copied)
    return std::unexpected("Failed to copy database: " + copied.error());
  log::out("[DB Backup] ✅ Backup created: {} (checked at the next start)", pending.string());
  return {};
}

PendingBackup check_pending_backup(Interruption* interruption) {
  auto db_path = get_db_path();
  if (!db_path) return PendingBackup::None;
  const fs::path pending = pending_backup_path_for(*db_path);
  const fs::path backup = backup_path_for(*db_path);
  if (!platform::entry_metadata_readable(pending)) return PendingBackup::None;
  const auto start = std::chrono::steady_clock::now();
  IntegrityStatus status;
  {
    IdlePriority idle;
    status = run_integrity_check(pending, interruption, Opening::Copy);
  }
  if (interruption != nullptr && interruption->stopped()) {
    log::out("[DB Backup] ⏸️ Check of the pending backup stopped; it runs again at the next start");
    return PendingBackup::Stopped;
  }
  if (status.kind == IntegrityStatus::Kind::Healthy) {
    if (auto missing = missing_library_tables(pending, Opening::Copy)) status = {IntegrityStatus::Kind::Corrupted, *missing};
  }
  if (status.kind != IntegrityStatus::Kind::Healthy) {
    remove_if_present(pending);
    log::out("[DB Backup] ❌ The pending backup failed its check and was removed; the last good backup stays: {}",
             status.text);
    return PendingBackup::Removed;
  }
  // Flushed before the rename, so that a crash leaves the old backup or the whole new one.
  {
    platform::UniqueFd fd(::open(pending.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
      log::out("[DB Backup] ⚠️ The pending backup could not be flushed: {}; it stays pending", std::strerror(errno));
      return PendingBackup::Stopped;
    }
  }
  std::error_code ec;
  fs::rename(pending, backup, ec);
  if (ec) {
    log::out("[DB Backup] ⚠️ The pending backup could not replace the backup: {}; it stays pending", ec.message());
    return PendingBackup::Stopped;
  }
  platform::UniqueFd dir(::open(backup.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  log::out("[DB Backup] ✅ The pending backup passed its full check in {} and is now the backup: {}",
           elapsed_since(start), backup.string());
  return PendingBackup::Promoted;
}

void remove_abandoned_copies(const fs::path& db_path) {
  const std::string backup_name = backup_path_for(db_path).filename().string();
  const std::string pending_name = pending_backup_path_for(db_path).filename().string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(db_path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!is_copy_temp_of(name, backup_name) && !is_copy_temp_of(name, pending_name)) continue;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    std::error_code rm;
    if (fs::remove(entry.path(), rm)) log::out("[DB Backup] 🧹 Removed an unfinished copy: {}", entry.path().string());
  }
}

}  // namespace orlix::db
