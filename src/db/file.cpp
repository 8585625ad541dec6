#include "db/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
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

// How a restore from the copies ended.
struct Restore {
  enum class Kind { Restored, NoCopy, AllDamaged, Failed } kind = Kind::NoCopy;
  std::string text;    // the error: why no copy stood in, or why the restore failed
  std::string advice;  // what the user can do about a failed one
};

Restore restore_newest(const fs::path& db_path) {
  using Kind = IntegrityStatus::Kind;
  const std::vector<FoundCopy> copies = copies_newest_first(db_path);
  if (copies.empty()) {
    log::out("[DB Restore] ⚠️ No backup file found");
    return {Restore::Kind::NoCopy, {}, {}};
  }
  const std::string folder = db_path.parent_path().string();
  std::string damaged;
  std::optional<Restore> failed;
  for (const FoundCopy& copy : copies) {
    const std::string name = copy.path.filename().string();
    if (copy.stamp) {
      const CopyRead read = verify_copy_pages(copy.path, *copy.stamp);
      if (read.verdict == CopyPages::Differ) {
        log::out("[DB Restore] ❌ {} holds other pages than its stamp says", name);
        move_corrupt_aside(copy.path, "A copy whose pages differ from its stamp");
        if (damaged.empty()) damaged = name + " holds other pages than its stamp says";
        continue;
      }
      if (read.verdict == CopyPages::Unreadable) {
        log::out("[DB Restore] ❌ Cannot read {}: {}", name, read.text);
        if (!failed)
          failed = Restore{Restore::Kind::Failed, fmt::format("Cannot read the copy {}: {}", name, read.text),
                           fmt::format("Make {} readable in {}, then restart Orlix View", name, folder)};
        continue;
      }
    }
    IntegrityStatus status = run_integrity_check(copy.path, nullptr, Opening::Copy);
    // An empty file passes the check as an empty database: it is no copy of a library.
    if (status.kind == Kind::Healthy && !holds_any_table(copy.path, Opening::Copy))
      status = {Kind::Corrupted, "the copy holds no table"};
    if (status.kind == Kind::CannotOpen) {
      log::out("[DB Restore] ❌ Cannot open backup: {}", status.text);
      if (!failed)
        failed = Restore{Restore::Kind::Failed, fmt::format("Cannot open the copy {}: {}", name, status.text),
                         fmt::format("Make {} readable in {}, then restart Orlix View", name, folder)};
      continue;
    }
    if (status.kind != Kind::Healthy) {
      if (copy.checked) {
        log::out("[DB Restore] ❌ Backup is also corrupted: {}", status.text);
        damaged = "Backup is corrupted: " + status.text;
      } else {
        log::out("[DB Restore] ❌ The pending backup is also damaged: {}", status.text);
        if (damaged.empty()) damaged = "Pending backup is corrupted: " + status.text;
      }
      continue;
    }
    log::out("[DB Restore] 🔎 {}{} passed its full check", name,
             copy.stamp ? fmt::format(" (generation {})", copy.stamp->generation) : std::string());
    std::error_code ec;
    const std::uint64_t bytes = copy.stamp ? copy.stamp->page_bytes : fs::file_size(copy.path, ec);
    fs::path temp = db_path;
    temp += fmt::format("{}.{}.tmp", kRestoreMark, ::getpid());
    // The unusable library and its log are set aside, never deleted, once the copy is whole.
    auto restored = restore_pages_durably(copy.path, bytes, db_path, temp, [&] {
      if (!move_corrupt_aside(db_path)) return false;
      remove_if_present(wal_path_for(db_path));
      remove_if_present(shm_path_for(db_path));
      return true;
    });
    if (!restored) {
      const CopyFailure& f = restored.error();
      log::out("[DB Restore] ❌ The library could not be restored from {}: {}", name, describe(f));
      const std::string advice = f.needed > 0
                                     ? fmt::format("Free at least {} MB on the disk of {}, then restart Orlix View",
                                                   (f.needed + (std::uint64_t{1} << 20) - 1) >> 20, folder)
                                     : fmt::format("Look at the folder {}, then restart Orlix View", folder);
      return {Restore::Kind::Failed, "Failed to restore from backup: " + describe(f), advice};
    }
    if (!copy.checked) {
      // It passed its full check: it becomes the backup.
      if (auto promoted = promote_pending(copy.path, backup_path_for(db_path)); promoted)
        log::out("[DB Backup] ✅ The pending backup is now the backup: {}", backup_path_for(db_path).string());
      else
        log::out("[DB Backup] ⚠️ The pending backup could not replace the backup: {}; it stays pending",
                 promoted.error());
    }
    log::out("[DB Restore] ✅ Database restored from backup");
    return {Restore::Kind::Restored, {}, {}};
  }
  if (failed) return *failed;
  return {Restore::Kind::AllDamaged, damaged, {}};
}

// Whether a copy holds the library's tables: then no file without them is ever taken for a new
// library.
bool a_copy_holds_the_library(const fs::path& db_path) {
  for (const FoundCopy& copy : copies_newest_first(db_path))
    if (has_library_tables(copy.path, Opening::Copy)) return true;
  for (const fs::path& p : {pending_backup_path_for(db_path), previous_backup_path_for(db_path)})
    if (plain_file(p) && has_library_tables(p, Opening::Copy)) return true;
  return false;
}

// The verdict on the library acted on as the start's check does: kept, restored from the newest
// good copy, or set aside for a fresh library; a restore that fails closes the library.
// `keep_when_no_copy`: a file that may still be the user's library (another file in its place, an
// empty one) stays when no copy can stand in.
std::expected<bool, std::string> act_on_verdict(const fs::path& db_path, const IntegrityStatus& status,
                                                LibraryAtStart& at_start, bool keep_when_no_copy = false) {
  switch (status.kind) {
    case IntegrityStatus::Kind::Healthy: log::out("[DB Check] ✅ Database integrity OK"); return true;
    case IntegrityStatus::Kind::Corrupted:
      log::out("[DB Check] ❌ Database is corrupted: {}", status.text);
      log::out("[DB Check] 🔄 Attempting to restore from backup...");
      break;
    case IntegrityStatus::Kind::CannotOpen: log::out("[DB Check] ❌ Cannot open database: {}", status.text); break;
  }
  const Restore restored = restore_newest(db_path);
  switch (restored.kind) {
    case Restore::Kind::Restored:
      if (status.kind == IntegrityStatus::Kind::Corrupted) log::out("[DB Check] ✅ Successfully restored from backup");
      return true;
    case Restore::Kind::Failed:
      // Every file stays; nothing starts afresh while a copy holds the library.
      log::out("[DB Check] ❌ Restore failed: {}", restored.text);
      at_start.closed = true;
      at_start.closed_text = fmt::format(
          "The library could not be restored from its copy ({}). {}. Nothing was changed: every file of the library "
          "is kept as it was, and nothing is saved until then.",
          restored.text, restored.advice);
      return std::unexpected(restored.text);
    // A library that cannot be opened gets no line of its own after the restore.
    case Restore::Kind::NoCopy:
      if (status.kind == IntegrityStatus::Kind::Corrupted)
        log::out("[DB Check] ⚠️ No backup available, starting fresh");
      break;
    case Restore::Kind::AllDamaged:
      if (status.kind == IntegrityStatus::Kind::Corrupted) log::out("[DB Check] ❌ Restore failed: {}", restored.text);
      break;
  }
  if (keep_when_no_copy) {
    log::out("[DB Check] ⚠️ No copy can stand in for it: the file in place is kept as the library");
    return true;
  }
  move_corrupt_aside(db_path);
  forget_recorded_library(db_path);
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
    // A link whose target is not there (its drive not mounted, its folder moved) names a library
    // this start cannot reach: nothing is made in its place or at its target, and nothing is opened.
    if (std::error_code ec; fs::is_symlink(fs::symlink_status(db_path, ec)) && !fs::exists(fs::status(db_path, ec))) {
      std::error_code unread;
      const fs::path target = fs::read_symlink(db_path, unread);
      at_start.closed = true;
      at_start.closed_text = fmt::format(
          "The library is a link to {}, which is not there (is its drive mounted?). Nothing was changed: make the "
          "library reachable there, then start Orlix View again.",
          target.string());
      log::out("[DB Check] ❌ {}", at_start.closed_text);
      return std::unexpected(at_start.closed_text);
    }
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
        return done(act_on_verdict(db_path, {Kind::Corrupted, "the library file is missing"}, at_start));
      log::out("[DB Check] 📂 Database does not exist yet (first run)");
      forget_recorded_library(db_path);
      return done(true);
    }
    if (auto refused = refused_access(db_path)) {
      log::out("[DB Check] ❌ Cannot open library: {}", *refused);
      return std::unexpected("Cannot open library: " + *refused);
    }
    const std::vector<FoundCopy> copies = copies_newest_first(db_path);
    const auto newest = std::find_if(copies.begin(), copies.end(), [](const FoundCopy& c) { return c.stamp; });
    if (newest != copies.end()) {
      const CopyStamp& n = *newest->stamp;
      const auto library = read_library_stamp(db_path);
      std::optional<std::string> other;
      if (!library) {
        other = missing_library_tables(db_path).value_or(
            "the library file bears no stamp of its copies: another file stands in its place");
      } else if (library->generation < n.generation) {
        other = fmt::format("the library is older than its newest copy (generation {} of {})", library->generation,
                            n.generation);
      } else if (library->generation == n.generation && library->session != n.session) {
        other = fmt::format("another library stands in the library's place (generation {} of another session)",
                            library->generation);
      }
      if (other) {
        const auto before = identify_file(db_path, true);
        auto r = act_on_verdict(db_path, {Kind::Corrupted, *other}, at_start, true);
        const auto after = identify_file(db_path, true);
        if (!r || !before || !after || after->inode != before->inode) return done(r);
        // No copy could stand in: the file found is the library from now on, checked below.
      } else if (!distrusted && library->generation == n.generation && log_is_empty(db_path) &&
                 library_is_copy(db_path, n)) {
        log::out("[DB Check] ✅ Database unchanged since its full check at the last clean stop, full check skipped");
        at_start.unchanged_since_clean_stop = true;
        at_start.janitor_clean = n.janitor_clean;
        return true;
      }
    } else if (!distrusted) {
      // A library and copies of an earlier version: the old record, read once.
      if (auto record = matching_clean_stop(db_path)) {
        log::out("[DB Check] ✅ Database unchanged since its full check at the last clean stop, full check skipped");
        at_start.unchanged_since_clean_stop = true;
        at_start.janitor_clean = record->janitor_clean;
        return true;
      }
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
    auto r = act_on_verdict(db_path, status, at_start, keep);
    if (status.kind != Kind::Healthy) at_start.pages_only = false;
    return done(r);
  }();
  at_start.sound = ready.has_value();
  if (ready) note_library_stamp(db_path, read_library_stamp(db_path));
  return ready;
}

std::expected<bool, std::string> restore_from_backup(const fs::path& db_path) {
  const Restore restored = restore_newest(db_path);
  switch (restored.kind) {
    case Restore::Kind::Restored: return true;
    case Restore::Kind::NoCopy: return false;
    case Restore::Kind::AllDamaged:
    case Restore::Kind::Failed: return std::unexpected(restored.text);
  }
  return false;
}

}  // namespace orlix::db
