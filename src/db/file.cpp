#include "db/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "db/clean_stop.hpp"
#include "platform/file_ops.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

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

// A copy that a restore may take, in the order of the rule at the top of file.hpp.
struct RestoreCopy {
  fs::path path;
  bool pending = false;
  bool named = false;  // a pending copy the clean-stop record names
};

std::vector<RestoreCopy> restore_copies(const fs::path& db_path) {
  const fs::path pending = pending_backup_path_for(db_path);
  const fs::path backup = backup_path_for(db_path);
  const auto record = read_clean_stop(db_path);
  const auto id = plain_file(pending) ? identify_file(pending, true) : std::nullopt;
  const bool named = record && id && same_copy(*id, record->backup);
  const fs::path previous = previous_backup_path_for(db_path);
  const auto previous_id = plain_file(previous) ? identify_file(previous, true) : std::nullopt;
  const bool previous_named = record && record->previous && previous_id && same_copy(*previous_id, *record->previous);
  std::vector<RestoreCopy> copies;
  if (named) copies.push_back({pending, true, true});
  if (previous_named) copies.push_back({previous, true, true});
  if (platform::entry_metadata_readable(backup)) copies.push_back({backup, false, false});
  if (!named && plain_file(pending)) copies.push_back({pending, true, false});
  return copies;
}

// Whether a copy (pending, previous or the backup) holds the library's tables: then no file
// without them is ever taken for a new library.
bool a_copy_holds_the_library(const fs::path& db_path) {
  return has_library_tables(pending_backup_path_for(db_path)) ||
         has_library_tables(previous_backup_path_for(db_path)) || has_library_tables(backup_path_for(db_path));
}

// The verdict on the library acted on as the start's check does: kept, restored from the newest
// good copy, or set aside for a fresh library. `keep_when_no_copy`: a file that may still be the
// user's library (another file in its place, an empty one) stays when no copy can stand in.
std::expected<bool, std::string> act_on_verdict(const fs::path& db_path, const IntegrityStatus& status,
                                                bool keep_when_no_copy = false) {
  switch (status.kind) {
    case IntegrityStatus::Kind::Healthy: log::out("[DB Check] ✅ Database integrity OK"); return true;
    case IntegrityStatus::Kind::Corrupted: {
      log::out("[DB Check] ❌ Database is corrupted: {}", status.text);
      log::out("[DB Check] 🔄 Attempting to restore from backup...");
      auto restored = restore_from_backup(db_path);
      if (restored && *restored) {
        log::out("[DB Check] ✅ Successfully restored from backup");
        return true;
      }
      if (restored) {
        log::out("[DB Check] ⚠️ No backup available, starting fresh");
      } else {
        log::out("[DB Check] ❌ Restore failed: {}", restored.error());
      }
      if (keep_when_no_copy) {
        log::out("[DB Check] ⚠️ No copy can stand in for it: the file in place is kept as the library");
        return true;
      }
      move_corrupt_aside(db_path);
      forget_recorded_library(db_path);
      return false;
    }
    case IntegrityStatus::Kind::CannotOpen: {
      log::out("[DB Check] ❌ Cannot open database: {}", status.text);
      auto restored = restore_from_backup(db_path);
      if (restored && *restored) return true;
      move_corrupt_aside(db_path);
      forget_recorded_library(db_path);
      return false;
    }
  }
  return false;
}

}  // namespace

std::expected<bool, std::string> check_and_restore_db(const fs::path& db_path) {
  LibraryAtStart at_start;
  return check_and_restore_db(db_path, at_start);
}

std::expected<bool, std::string> check_and_restore_db(const fs::path& db_path, LibraryAtStart& at_start) {
  at_start = {};
  using Kind = IntegrityStatus::Kind;
  auto ready = [&]() -> std::expected<bool, std::string> {
    const fs::path mark = check_failed_path_for(db_path);
    const bool distrusted = platform::entry_metadata_readable(mark);
    const auto done = [&](std::expected<bool, std::string> r) {
      if (r && distrusted) remove_if_present(mark);
      return r;
    };
    if (!platform::entry_metadata_readable(db_path)) {
      // A library removed by a cleaner, a sync tool or a user is restored, never begun afresh
      // over its copies: a new library's stop would replace them.
      if (a_copy_holds_the_library(db_path))
        return done(act_on_verdict(db_path, {Kind::Corrupted, "the library file is missing"}));
      log::out("[DB Check] 📂 Database does not exist yet (first run)");
      forget_recorded_library(db_path);
      return done(true);
    }
    if (auto refused = refused_access(db_path)) {
      log::out("[DB Check] ❌ Cannot open library: {}", *refused);
      return std::unexpected("Cannot open library: " + *refused);
    }
    if (!distrusted) {
      if (auto record = matching_clean_stop(db_path)) {
        log::out("[DB Check] ✅ Database unchanged since its full check at the last clean stop, full check skipped");
        at_start.unchanged_since_clean_stop = true;
        at_start.janitor_clean = record->janitor_clean;
        return true;
      }
    }
    // Another file than the one the last clean stop left (moved in by rename): the stop's copy
    // holds the last saved state, and the file found is set aside.
    const auto record = read_clean_stop(db_path);
    const auto now = identify_file(db_path, true);
    if (record && record->library.inode != 0 && now &&
        (now->device != record->library.device || now->inode != record->library.inode)) {
      auto r = act_on_verdict(
          db_path, {Kind::Corrupted, "another file stands in the library's place since the last clean stop"}, true);
      const auto after = identify_file(db_path, true);
      if (!r || !after || after->inode != now->inode) return done(r);
      // No copy could stand in: the file found is the library from now on.
      forget_recorded_library(db_path);
    }
    IntegrityStatus status;
    if (distrusted) {
      log::out("[DB Check] ⚠️ An earlier check failed ({}): the whole library is checked",
               platform::read_whole_file(mark, 1024).value_or("?"));
      status = check_db_integrity_reporting(db_path);
    } else {
      status = check_db_pages_reporting(db_path);
      at_start.pages_only = status.kind == Kind::Healthy;
    }
    bool keep = false;
    if (status.kind == Kind::Healthy && a_copy_holds_the_library(db_path)) {
      // An empty or foreign file in place of the library is as unusable as a damaged one while a
      // copy holds the library: a fresh start would lose every project, and the next stop's copy
      // would replace the good one.
      if (auto missing = missing_library_tables(db_path)) {
        status = {Kind::Corrupted, *missing};
        keep = true;
      }
    }
    auto r = act_on_verdict(db_path, status, keep);
    if (status.kind != Kind::Healthy) at_start.pages_only = false;
    return done(r);
  }();
  at_start.sound = ready.has_value();
  return ready;
}

std::expected<bool, std::string> restore_from_backup(const fs::path& db_path) {
  using Kind = IntegrityStatus::Kind;
  const fs::path backup = backup_path_for(db_path);
  const std::vector<RestoreCopy> copies = restore_copies(db_path);
  if (copies.empty()) {
    log::out("[DB Restore] ⚠️ No backup file found");
    return false;
  }
  std::string failure;
  for (const RestoreCopy& copy : copies) {
    IntegrityStatus status = check_db_integrity(copy.path);
    // An empty file passes the check as an empty database: it is no copy of a library.
    if (status.kind == Kind::Healthy && !holds_any_table(copy.path))
      status = {Kind::Corrupted, "the copy holds no table"};
    if (status.kind != Kind::Healthy) {
      if (copy.pending) {
        log::out("[DB Restore] ❌ The pending backup is also damaged: {}", status.text);
        if (failure.empty()) failure = "Pending backup is corrupted: " + status.text;
      } else if (status.kind == Kind::Corrupted) {
        log::out("[DB Restore] ❌ Backup is also corrupted: {}", status.text);
        failure = "Backup is corrupted: " + status.text;
      } else {
        log::out("[DB Restore] ❌ Cannot open backup: {}", status.text);
        failure = "Cannot open backup: " + status.text;
      }
      continue;
    }
    fs::path source = copy.path;
    if (copy.pending) {
      // The pending copy passed its check: it is the newest sound copy, and becomes the backup
      // before the library is restored from it.
      if (copy.named && copy.path == previous_backup_path_for(db_path)) {
        log::out("[DB Restore] 🔎 The kept copy of an earlier stop passed its full check");
      } else if (copy.named) {
        log::out("[DB Restore] 🔎 The pending backup of the last stop passed its full check");
      } else {
        log::out("[DB Restore] 🔎 The pending backup (which no stop's record names) passed its full check");
      }
      if (auto promoted = promote_pending(copy.path, backup); promoted) {
        source = backup;
        // Any copy kept from an earlier stop is older than this one.
        remove_if_present(previous_backup_path_for(db_path));
        log::out("[DB Backup] ✅ The pending backup is now the backup: {}", backup.string());
      } else {
        log::out("[DB Backup] ⚠️ The pending backup could not replace the backup: {}; it stays pending",
                 promoted.error());
      }
    }
    // The unusable library and its log are set aside, never deleted.
    if (!move_corrupt_aside(db_path))
      return std::unexpected(std::string("Failed to remove corrupted DB: cannot move it aside"));
    remove_if_present(wal_path_for(db_path));
    remove_if_present(shm_path_for(db_path));
    // Copied beside the library and renamed into place, so a failed copy leaves no half file.
    // A failed flush of the copy does not hold the restore back.
    fs::path tmp = db_path;
    tmp += fmt::format("{}.{}.tmp", kRestoreMark, ::getpid());
    if (auto r = copy_durably(source, db_path, tmp, true); !r)
      return std::unexpected("Failed to restore from backup: " + r.error());
    forget_recorded_library(db_path);
    log::out("[DB Restore] ✅ Database restored from backup");
    return true;
  }
  return std::unexpected(failure);
}

}  // namespace orlix::db
