#include "db/copies.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "db/connection.hpp"
#include "db/elapsed.hpp"
#include "db/library_replaced.hpp"
#include "db/transaction.hpp"
#include "platform/file_copy.hpp"
#include "platform/file_ops.hpp"
#include "platform/unique_fd.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

void remove_if_present(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

namespace {

// How many libraries set aside are kept: the newest ones; older ones go, each with a line.
constexpr std::size_t kKeptAside = 2;

// The libraries set aside beside `db_path` ("orlix.db.corrupt-<time>" and "-<time>-<n>"),
// oldest first.
std::vector<std::string> set_aside_names(const fs::path& db_path) {
  const std::string prefix = db_path.filename().string() + std::string(kSetAsideMark);
  std::vector<std::pair<std::pair<long long, long long>, std::string>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(db_path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string stamp = name.substr(prefix.size());
    const auto dash = stamp.find('-');
    const std::string seconds = stamp.substr(0, dash);
    const std::string n = dash == std::string::npos ? std::string("0") : stamp.substr(dash + 1);
    const auto digits = [](const std::string& t) {
      return !t.empty() && t.size() < 19 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(seconds) || !digits(n)) continue;  // a companion (-wal, -shm) or someone else's file
    found.push_back({{std::stoll(seconds), std::stoll(n)}, name});
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& f : found) names.push_back(std::move(f.second));
  return names;
}

// Keeps the newest libraries set aside and removes the older ones with their companions, by name
// in the folder opened without following a link (a link in their place is removed, never followed).
void prune_set_aside(const fs::path& db_path) {
  std::vector<std::string> names = set_aside_names(db_path);
  if (names.size() <= kKeptAside) return;
  platform::UniqueFd dir(::open(db_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return;
  names.resize(names.size() - kKeptAside);
  for (const std::string& name : names) {
    for (const char* suffix : kLogSuffixes) (void)::unlinkat(dir.get(), (name + suffix).c_str(), 0);
    if (::unlinkat(dir.get(), name.c_str(), 0) == 0)
      log::out("[DB Check] 🧹 Removed an older damaged library (the newest {} stay): {}", kKeptAside,
               (db_path.parent_path() / name).string());
  }
}

}  // namespace

bool move_corrupt_aside(const fs::path& db_path, std::string_view what) {
  if (!platform::entry_metadata_readable(db_path)) return true;
  fs::path aside = db_path;
  aside += fmt::format("{}{}", kSetAsideMark, clock::unix_seconds());
  for (int n = 1; platform::entry_metadata_readable(aside); ++n) {
    aside = db_path;
    aside += fmt::format("{}{}-{}", kSetAsideMark, clock::unix_seconds(), n);
  }
  std::error_code ec;
  fs::rename(db_path, aside, ec);
  if (ec) {
    log::out("[DB Check] ⚠️ Could not move the damaged database aside: {}", ec.message());
    return false;
  }
  for (const char* suffix : kLogSuffixes) {
    fs::path companion = db_path;
    companion += suffix;
    if (!platform::entry_metadata_readable(companion)) continue;
    fs::path target = aside;
    target += suffix;
    fs::rename(companion, target, ec);
  }
  log::out("[DB Check] 📦 {} kept as {}", what, aside.string());
  prune_set_aside(db_path);
  return true;
}

std::expected<void, std::string> copy_durably(const fs::path& source, const fs::path& target, const fs::path& temp,
                                              bool flush_may_fail) {
  remove_if_present(temp);
  auto replaced = platform::replace_file_durably(
      target, temp, [&](const fs::path& t) { return platform::copy_file_to_new(source, t); },
      {.flush_may_fail = flush_may_fail});
  if (!replaced) return std::unexpected(replaced.error().message);
  return {};
}

std::expected<void, std::string> promote_pending(const fs::path& pending, const fs::path& backup) {
  const fs::path link = temp_name_for(backup);
  remove_if_present(link);
  if (::link(pending.c_str(), link.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  stop_point("promoting");
  auto replaced = platform::replace_file_durably(
      backup, link, [](const fs::path&) -> std::expected<void, std::string> { return {}; });
  if (!replaced) return std::unexpected(replaced.error().message);
  // Both names on one file (a crash before this removal): the rename above did nothing.
  remove_if_present(link);
  remove_if_present(pending);
  platform::UniqueFd dir(::open(backup.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

namespace {

// Writes a consistent snapshot of the live library to `tmp` with SQLite's online backup, so
// that writers on other connections can never tear the copy. A failed copy is removed.
std::expected<void, std::string> write_snapshot(const fs::path& db_path, const fs::path& tmp) {
  remove_if_present(tmp);
  fs::path tmp_journal = tmp;
  tmp_journal += kRollbackJournalSuffix;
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
  auto replaced = platform::replace_file_durably(backup_path, temp_name_for(backup_path),
                                                 [&](const fs::path& temp) { return write_snapshot(db_path, temp); });
  if (!replaced) return std::unexpected(replaced.error().message);
  return {};
}

// The pending copy this process wrote last (its stop's copy, or a copy while running): a session
// may write over its own copy, never over one that an earlier session left unchecked.
std::mutex g_pending_mutex;
std::optional<FileIdentity> g_pending_written;

void note_pending_written(const fs::path& pending) {
  std::lock_guard lock(g_pending_mutex);
  g_pending_written = identify_file(pending, true);
}

// A pending copy that an earlier session left and that no session has checked since: it may hold
// the last saved state, and only its check may end it. Anything at that name that is not a copy
// (a folder, a FIFO, a link) is no such copy.
bool earlier_pending_unchecked(const fs::path& pending) {
  if (!plain_file(pending)) return false;
  const auto now = identify_file(pending, true);
  if (!now) return false;
  std::lock_guard lock(g_pending_mutex);
  return !(g_pending_written && same_copy(*now, *g_pending_written));
}
}  // namespace

std::expected<void, std::string> create_backup(const fs::path& db_path) {
  // One backup at a time: callers on several threads may ask together.
  static std::mutex backup_mutex;
  std::lock_guard lock(backup_mutex);

  const fs::path backup = backup_path_for(db_path);
  if (!platform::entry_metadata_readable(db_path)) return std::unexpected(std::string("Database file does not exist"));

  IntegrityStatus status = check_db_integrity(db_path);
  if (status.kind == IntegrityStatus::Kind::Corrupted) {
    log::out("[DB Backup] ⚠️ Skipping backup - DB is corrupted: {}", status.text);
    return std::unexpected("Cannot backup corrupted database: " + status.text);
  }
  if (status.kind == IntegrityStatus::Kind::CannotOpen) {
    log::out("[DB Backup] ⚠️ Skipping backup - cannot open DB: {}", status.text);
    return std::unexpected("Cannot open database: " + status.text);
  }

  if (has_library_tables(backup)) {
    if (auto missing = missing_library_tables(db_path)) {
      log::out("[DB Backup] ⚠️ Skipping backup - DB has no library: {}", *missing);
      return std::unexpected("Cannot backup a database without the library: " + *missing);
    }
  }

  if (auto conn = Connection::open(db_path)) (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");

  if (auto copied = snapshot_to(db_path, backup); !copied) {
    return std::unexpected("Failed to copy database: " + copied.error());
  }
  log::out("[DB Backup] ✅ Backup created: {}", backup.string());
  return {};
}

namespace {

// The library's file copied to the pending backup by the durable replace, while the caller's
// read transaction keeps it still.
std::expected<void, std::string> copy_to_pending(const fs::path& db_path, const fs::path& pending) {
  return copy_durably(db_path, pending, temp_name_for(pending));
}

// The header of a database file: SQLite's magic text and a page size.
bool database_header_sound(const fs::path& path) {
  auto fd = platform::open_for_reading_beside_locks(path);
  if (!fd) return false;
  unsigned char header[18] = {};
  if (::pread(fd->get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return false;
  const unsigned page = (unsigned{header[16]} << 8) | unsigned{header[17]};
  return page == 1 || (page >= 512 && (page & (page - 1)) == 0);
}

// Before a newer copy takes the pending name: a pending copy that an earlier session left
// unchecked may hold the last saved state, so it moves to the previous name (replacing an older
// one) until a newer copy has passed its check. Answers the previous copy the record names from
// now on, none when there is none; an error when the unchecked copy cannot be kept, and then no
// newer copy may be made.
std::expected<std::optional<FileIdentity>, std::string> keep_unchecked_pending(const fs::path& db_path) {
  const fs::path pending = pending_backup_path_for(db_path);
  const fs::path previous = previous_backup_path_for(db_path);
  if (earlier_pending_unchecked(pending)) {
    std::error_code ec;
    fs::rename(pending, previous, ec);
    if (ec) return std::unexpected(ec.message());
    platform::UniqueFd dir(::open(db_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
    log::out("[DB Backup] 📦 The copy of an earlier stop has not passed its check yet: it is kept as {} until a newer "
             "copy has",
             previous.string());
    return identify_file(previous, true);
  }
  const auto record = read_clean_stop(db_path);
  const auto id = plain_file(previous) ? identify_file(previous, true) : std::nullopt;
  if (record && record->previous && id && same_copy(*id, *record->previous)) return id;
  return std::optional<FileIdentity>();
}

// The stop's record: the library vouched for only when it passed the full check; the copy always,
// so that the next session may promote it after its check.
void record_stop(const fs::path& db_path, const FileIdentity& library, const FileIdentity& copy, bool checked_in_full,
                 bool janitor_clean, const std::optional<FileIdentity>& previous) {
  const CleanStop record{checked_in_full ? library : FileIdentity{}, copy, janitor_clean, previous};
  if (auto r = write_clean_stop(db_path, record); !r)
    log::out("[DB Backup] ⚠️ Could not record the clean stop: {}", r.error());
}

}  // namespace

std::expected<void, std::string> write_stop_copy(const fs::path& db_path, const StopFacts& facts) {
  const fs::path backup = backup_path_for(db_path);
  const fs::path pending = pending_backup_path_for(db_path);
  if (facts.opened) {
    // Only the file this session opened and checked is copied and vouched for.
    const auto now = identify_file(db_path, true);
    if (!now || now->device != facts.opened->device || now->inode != facts.opened->inode ||
        !database_header_sound(db_path)) {
      const auto refused = refused_commits_to(facts.opened->device, facts.opened->inode);
      log::out(
          "[DB Backup] ⚠️ The library file was replaced or removed while Orlix View was running. {} change(s) made "
          "after that were refused and are in no file. What this session saved before it (since {}) was in the file "
          "that was replaced, and no copy holds it. The file now at {} was neither copied nor recorded; the copies "
          "stay as they were",
          refused, facts.opened_at.empty() ? std::string("its start") : facts.opened_at, db_path.string());
      return std::unexpected(
          std::string("The library file was replaced while Orlix View was running: nothing was copied"));
    }
  }
  if (!platform::entry_metadata_readable(db_path)) return std::unexpected(std::string("Database file does not exist"));
  if (platform::entry_metadata_readable(check_failed_path_for(db_path))) {
    log::out(
        "[DB Backup] ⚠️ Skipping backup - the library failed a check in this session; the next start checks it "
        "in full and restores it from its newest good copy");
    return std::unexpected(std::string("Cannot back up a library that failed its check"));
  }
  if (!facts.sound) {
    log::out("[DB Backup] ⚠️ Skipping backup - the library was not sound at start");
    return std::unexpected(std::string("Cannot back up a library that was not sound at start"));
  }

  if (auto record = matching_clean_stop(db_path)) {
    const auto copy_matches = [&](const fs::path& p) {
      const auto id = identify_file(p, true);
      return id && same_copy(*id, record->backup);
    };
    if (copy_matches(pending) || copy_matches(backup)) {
      // What the clean-up covered in this session goes into the record; the file stays as it is.
      if (facts.janitor_clean && !record->janitor_clean) {
        record->janitor_clean = true;
        if (auto r = write_clean_stop(db_path, *record); !r)
          log::out("[DB Backup] ⚠️ Could not record the clean stop: {}", r.error());
      }
      log::out("[DB Backup] ✅ Backup is current: the database is unchanged since its last check");
      return {};
    }
  }
  const auto previous = keep_unchecked_pending(db_path);
  if (!previous) {
    log::out("[DB Backup] ⚠️ The pending backup of an earlier stop has not passed its check yet and cannot be kept "
             "aside ({}), so it stays: this session's changes stay in the library, which the next start checks",
             previous.error());
    return std::unexpected("Cannot keep the unchecked pending backup: " + previous.error());
  }

  auto conn = Connection::open(db_path, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) return std::unexpected("Cannot open database: " + conn.error());
  conn->busy_timeout(5000);
  // The log folded into the file; then a read transaction begun on an empty log keeps every
  // checkpoint from writing into the file until it ends, so the file can be copied whole.
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  auto reading = Transaction::begin(*conn);
  if (!reading) return std::unexpected("Cannot open database: " + reading.error());
  if (auto r = conn->query_int64("SELECT COUNT(*) FROM sqlite_master"); !r)
    return std::unexpected("Cannot open database: " + r.error());
  if (!log_is_empty(db_path)) {
    // Another connection keeps writes in the log: a copy through SQLite holds them, and the record
    // names the copy alone, so the next start checks the library.
    reading->rollback();
    conn->close();
    if (auto copied = snapshot_to(db_path, pending); !copied)
      return std::unexpected("Failed to copy database: " + copied.error());
    note_pending_written(pending);
    if (const auto copy = identify_file(pending, true))
      record_stop(db_path, FileIdentity{}, *copy, false, false, *previous);
    log::out("[DB Backup] ✅ Backup created: {} (another connection is writing: no clean stop recorded)",
             pending.string());
    return {};
  }
  const auto before = identify_file(db_path, true);
  if (auto copied = copy_to_pending(db_path, pending); !copied)
    return std::unexpected("Failed to copy database: " + copied.error());
  note_pending_written(pending);
  const auto after = identify_file(db_path, true);
  const auto copy = identify_file(pending, true);
  reading->rollback();
  conn->close();
  stop_point("stop-copied");
  // Recorded only when nothing wrote meanwhile: the same file, untouched, and no frames in its log.
  if (before && after && copy && *before == *after && log_is_empty(db_path)) {
    record_stop(db_path, *after, *copy, facts.checked_in_full, facts.janitor_clean, *previous);
  } else if (copy) {
    record_stop(db_path, FileIdentity{}, *copy, false, false, *previous);
  }
  log::out("[DB Backup] ✅ Backup created: {}", pending.string());
  return {};
}

std::expected<void, std::string> back_up_while_running(const fs::path& db_path) {
  if (!platform::entry_metadata_readable(db_path)) return std::unexpected(std::string("Database file does not exist"));
  if (auto missing = missing_library_tables(db_path))
    return std::unexpected("Cannot backup a database without the library: " + *missing);
  if (platform::entry_metadata_readable(check_failed_path_for(db_path)))
    return std::unexpected(std::string("Cannot back up a library that failed its check"));
  const fs::path pending = pending_backup_path_for(db_path);
  const auto previous = keep_unchecked_pending(db_path);
  if (!previous) return std::unexpected("Cannot keep the unchecked pending backup: " + previous.error());
  if (auto copied = snapshot_to(db_path, pending); !copied)
    return std::unexpected("Failed to copy database: " + copied.error());
  note_pending_written(pending);
  // The record names the copy, so that the next session may promote it after its check; the
  // library goes on changing, so it is not vouched for.
  if (const auto copy = identify_file(pending, true)) {
    const auto record = read_clean_stop(db_path);
    record_stop(db_path, FileIdentity{}, *copy, false, record && record->janitor_clean, *previous);
  }
  log::out("[DB Backup] ✅ Backup created: {} (checked at the next start)", pending.string());
  return {};
}

namespace {

// Checks one copy of a stop in full and makes it the backup when it passes. `previous`: the copy
// of an earlier stop kept while a newer one was unchecked, named by the record's `previous`.
PendingBackup check_and_promote(const fs::path& db_path, const fs::path& copy, bool previous,
                                Interruption* interruption) {
  const fs::path backup = backup_path_for(db_path);
  const std::string what = previous ? "The kept copy of an earlier stop" : "The pending backup";
  if (!platform::entry_metadata_readable(copy)) return PendingBackup::None;
  // Only the file that the record names, as the stop left it, is ever promoted.
  const auto named = [&] {
    const auto record = read_clean_stop(db_path);
    const auto id = plain_file(copy) ? identify_file(copy, true) : std::nullopt;
    if (!record || !id) return false;
    return previous ? record->previous && same_copy(*id, *record->previous) : same_copy(*id, record->backup);
  };
  const auto not_named = [&] {
    remove_if_present(copy);
    log::out("[DB Backup] ❌ {} is not the copy the last stop recorded (it was changed or replaced since); it was "
             "removed, and the last good backup stays",
             what);
    return PendingBackup::Removed;
  };
  if (!named()) return not_named();
  const auto start = std::chrono::steady_clock::now();
  IntegrityStatus status;
  {
    IdlePriority idle;
    status = run_integrity_check(copy, interruption, Opening::Copy);
  }
  if (interruption != nullptr && interruption->stopped()) {
    log::out("[DB Backup] ⏸️ Check of {} stopped; it runs again at the next start",
             previous ? "the kept copy of an earlier stop" : "the pending backup");
    return PendingBackup::Stopped;
  }
  if (status.kind == IntegrityStatus::Kind::Healthy) {
    if (auto missing = missing_library_tables(copy, Opening::Copy))
      status = {IntegrityStatus::Kind::Corrupted, *missing};
  }
  if (status.kind != IntegrityStatus::Kind::Healthy) {
    remove_if_present(copy);
    log::out("[DB Backup] ❌ {} failed its check and was removed; the last good backup stays: {}", what, status.text);
    // The copy was the library as its stop left it: the library is not to be trusted either.
    distrust_library(db_path, "The copy of the last stop failed its check");
    return PendingBackup::Removed;
  }
  if (!named()) return not_named();
  stop_point("pending-checked");
  if (auto promoted = promote_pending(copy, backup); !promoted) {
    log::out("[DB Backup] ⚠️ {} could not replace the backup: {}; it stays pending", what, promoted.error());
    return PendingBackup::Stopped;
  }
  log::out("[DB Backup] ✅ {} passed its full check in {} and is now the backup: {}", what, elapsed_since(start),
           backup.string());
  return PendingBackup::Promoted;
}

}  // namespace

PendingBackup check_pending_backup(const fs::path& db_path, Interruption* interruption) {
  const fs::path previous = previous_backup_path_for(db_path);
  const PendingBackup newest = check_and_promote(db_path, pending_backup_path_for(db_path), false, interruption);
  if (newest == PendingBackup::Stopped || !platform::entry_metadata_readable(previous)) return newest;
  if (newest == PendingBackup::Promoted) {
    // The backup is newer than the copy kept for the case that the newer one failed.
    remove_if_present(previous);
    log::out("[DB Backup] 🧹 Removed the kept copy of an earlier stop: a newer copy is now the backup");
    return newest;
  }
  // The newest copy is gone or failed: the earlier one may still be newer than the backup.
  const PendingBackup earlier = check_and_promote(db_path, previous, true, interruption);
  return newest == PendingBackup::None ? earlier : newest;
}

void remove_abandoned_copies(const fs::path& db_path) {
  const std::string backup_name = backup_path_for(db_path).filename().string();
  const std::string pending_name = pending_backup_path_for(db_path).filename().string();
  const std::string restore_name = db_path.filename().string() + std::string(kRestoreMark);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(db_path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!is_temp_name_of(name, backup_name) && !is_temp_name_of(name, pending_name) &&
        !is_temp_name_of(name, restore_name))
      continue;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    std::error_code rm;
    if (fs::remove(entry.path(), rm))
      log::out("[DB Backup] 🧹 Removed an unfinished copy: {}", entry.path().string());
  }
}

}  // namespace orlix::db
