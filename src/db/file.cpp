#include "db/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <map>
#include <cstring>
#include <vector>

#include "db/clean_stop.hpp"
#include "platform/file_ops.hpp"
#include "platform/unique_fd.hpp"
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

// What the start found of each file beside the library (by name): what it is and what to do, for
// the listing of a start that fails closed.
using Findings = std::map<std::string, std::string>;

// Sets a copy aside and notes it under its old name and its new one.
void set_copy_aside(const fs::path& copy, std::string_view what, const std::string& found_text, Findings& found) {
  const std::string name = copy.filename().string();
  if (auto aside = set_aside(copy, what)) {
    found[name] = fmt::format("{} (kept as {})", found_text, aside->filename().string());
    found[aside->filename().string()] = fmt::format("{}, once {}", found_text, name);
  } else {
    found[name] = found_text;
  }
}

Restore restore_newest(const fs::path& db_path, Findings& found, const std::string& library_is) {
  using Kind = IntegrityStatus::Kind;
  using Source = FoundCopy::Source;
  const std::vector<FoundCopy> copies = copies_newest_first(db_path);
  if (copies.empty()) {
    log::out("[DB Restore] ⚠️ No backup file found");
    return {Restore::Kind::NoCopy, {}, {}};
  }
  const std::string folder = db_path.parent_path().string();
  const auto unreadable = [&](const std::string& name, const std::string& why) {
    return Restore{Restore::Kind::Failed, fmt::format("Cannot read the copy {}: {}", name, why),
                   fmt::format("Make {} readable in {}, then restart Orlix View", name, folder)};
  };
  std::string damaged;
  std::optional<Restore> failed;
  for (const FoundCopy& copy : copies) {
    const std::string name = copy.path.filename().string();
    if (copy.source == Source::Unreadable) {
      // It may hold the newest state: no older copy is restored past it.
      log::out("[DB Restore] ❌ Cannot read {}: {}", name, copy.unreadable);
      found[name] = fmt::format("unreadable ({}): make it readable", copy.unreadable);
      if (!failed) failed = unreadable(name, copy.unreadable);
      break;
    }
    if (copy.source == Source::Stamped) {
      const CopyRead read = verify_copy_pages(copy.path, *copy.stamp);
      if (read.verdict == CopyPages::Differ) {
        log::out("[DB Restore] ❌ {} holds other pages than its stamp says", name);
        set_copy_aside(copy.path, "A copy whose pages differ from its stamp", "pages differ from its stamp", found);
        if (damaged.empty()) damaged = name + " holds other pages than its stamp says";
        continue;
      }
      if (read.verdict == CopyPages::Unreadable) {
        log::out("[DB Restore] ❌ Cannot read {}: {}", name, read.text);
        found[name] = fmt::format("unreadable ({}): make it readable", read.text);
        if (!failed) failed = unreadable(name, read.text);
        break;
      }
    } else if (copy.source == Source::HeldStamp) {
      log::out("[DB Restore] ⚠️ The stamp at the end of {} is garbled or cut: it is ranked by the generation its "
               "pages hold ({}) and checked in full",
               name, copy.stamp->generation);
    } else if (copy.source == Source::Unrecorded && !has_library_tables(copy.path, Opening::Copy)) {
      log::out("[DB Restore] ⚠️ {} bears no stamp, no record names it, and it holds none of the library's tables",
               name);
      found[name] = "no copy of this library (it bears no stamp and holds none of its tables)";
      continue;
    }
    IntegrityStatus status = run_integrity_check(copy.path, nullptr, Opening::Copy);
    // An empty file passes the check as an empty database: it is no copy of a library.
    if (status.kind == Kind::Healthy && !holds_any_table(copy.path, Opening::Copy))
      status = {Kind::Corrupted, "the copy holds no table"};
    if (status.kind == Kind::CannotOpen) {
      log::out("[DB Restore] ❌ Cannot open backup: {}", status.text);
      found[name] = fmt::format("cannot be opened ({}): make it readable", status.text);
      if (!failed)
        failed = Restore{Restore::Kind::Failed, fmt::format("Cannot open the copy {}: {}", name, status.text),
                         fmt::format("Make {} readable in {}, then restart Orlix View", name, folder)};
      break;
    }
    if (status.kind != Kind::Healthy) {
      if (copy.checked) {
        log::out("[DB Restore] ❌ Backup is also corrupted: {}", status.text);
        damaged = "Backup is corrupted: " + status.text;
        found[name] = fmt::format("failed its full check ({})", status.text);
      } else {
        // A copy not yet checked that fails is set aside now, not checked again in the background.
        log::out("[DB Restore] ❌ The pending backup is also damaged: {}", status.text);
        if (damaged.empty()) damaged = "Pending backup is corrupted: " + status.text;
        set_copy_aside(copy.path, "A copy that failed its full check",
                       fmt::format("failed its full check ({})", status.text), found);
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
    auto restored = restore_pages_durably(copy.path, bytes, db_path, temp,
                                          [&] { return set_aside(db_path, library_is).has_value(); });
    if (!restored) {
      const CopyFailure& f = restored.error();
      log::out("[DB Restore] ❌ The library could not be restored from {}: {}", name, describe(f));
      found[name] = fmt::format("passed its full check, but could not be put in the library's place ({})", describe(f));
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

// What the user is told of a file that the start did not look into.
std::string default_finding(const fs::path& dir, const FolderFile& f) {
  platform::UniqueFd fd(::open((dir / f.name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 && errno != ELOOP)
    return fmt::format("{}, unreadable ({}): make it readable", kind_text(f.kind), std::strerror(errno));
  switch (f.kind) {
    case FileKind::SetAside: return "a file set aside earlier, which may hold a library";
    case FileKind::Temp: return "a copy a process did not finish, without the library it came from";
    case FileKind::Log: return "the library's log, which may hold its last writes";
    default: return std::string(kind_text(f.kind));
  }
}

// The start that fails closed: every file found beside the library, with what it is, and what to do.
std::string closed_listing(const fs::path& db_path, const std::vector<FolderFile>& files, const Findings& found) {
  std::string text = fmt::format("Found in {}:", db_path.parent_path().string());
  for (const FolderFile& f : files) {
    const auto it = found.find(f.name);
    text += fmt::format("\n - {}: {}", f.name,
                        it != found.end() ? it->second : default_finding(db_path.parent_path(), f));
  }
  text += fmt::format(
      "\nStart Orlix View again once the files are readable, or copy the file that holds your library to {}. To "
      "start a new library anyway, choose \"Start a new library\" or run `orlix --new-library`: every file listed "
      "is moved into a dated folder beside the library, and none is removed.",
      db_path.filename().string());
  return text;
}

// The one way to a new, empty library at start: only when the folder holds no file that may hold
// a library (no library, no copy of any name or format, nothing set aside, no unfinished copy).
// Otherwise the start fails closed: every file stays, nothing is opened for writing, and each file
// is listed with what it is.
std::expected<bool, std::string> new_library_or_closed(const fs::path& db_path, LibraryAtStart& at_start,
                                                       const std::string& cause, const Findings& found) {
  const std::vector<FolderFile> files = files_that_may_hold_library(db_path);
  if (files.empty()) {
    // What stands at the library's name holds no library (an empty file, a folder): it is set aside.
    if (platform::entry_metadata_readable(db_path) && !set_aside(db_path, "What stood at the library's name"))
      return std::unexpected(std::string("Cannot move the file at the library's name aside"));
    log::out("[DB Check] 📂 No file here holds a library: a new library is made");
    forget_recorded_library(db_path);
    at_start.outcome = LibraryOutcome::New;
    return false;
  }
  at_start.closed = true;
  at_start.closed_text = fmt::format(
      "No file can stand in for the library ({}), and Orlix View makes no new library while a file "
      "here may hold one. Nothing was changed, and nothing is saved until then.\n{}",
      cause, closed_listing(db_path, files, found));
  log::out("[DB Check] ❌ {}", at_start.closed_text);
  return std::unexpected(fmt::format("No file can stand in for the library: {}", cause));
}

// Whether a copy may hold the library: then no file without the library's tables is ever taken
// for a new library.
bool a_copy_holds_the_library(const fs::path& db_path) {
  for (const FoundCopy& copy : copies_newest_first(db_path))
    if (copy.source == FoundCopy::Source::Unreadable || has_library_tables(copy.path, Opening::Copy)) return true;
  return false;
}

// The verdict on the library acted on as the start's check does: kept, or restored from the
// newest good copy; when no copy can stand in, a new library only where no file may hold one.
// `KeepInPlace`: a file that may still be the user's library (another file in its place, an
// empty one) stays when no copy can stand in.
enum class WhenNoCopy { NewOrClosed, KeepInPlace };
std::expected<bool, std::string> act_on_verdict(const fs::path& db_path, const IntegrityStatus& status,
                                                LibraryAtStart& at_start,
                                                WhenNoCopy when_no_copy = WhenNoCopy::NewOrClosed) {
  const bool keep_when_no_copy = when_no_copy == WhenNoCopy::KeepInPlace;
  switch (status.kind) {
    case IntegrityStatus::Kind::Healthy: log::out("[DB Check] ✅ Database integrity OK"); return true;
    case IntegrityStatus::Kind::Corrupted:
      log::out("[DB Check] ❌ Database is corrupted: {}", status.text);
      log::out("[DB Check] 🔄 Attempting to restore from backup...");
      break;
    case IntegrityStatus::Kind::CannotOpen: log::out("[DB Check] ❌ Cannot open database: {}", status.text); break;
  }
  Findings found;
  const std::string library = db_path.filename().string();
  if (platform::entry_metadata_readable(db_path))
    found[library] = keep_when_no_copy ? fmt::format("the library in place ({})", status.text)
                                       : fmt::format("the library, which cannot be used ({})", status.text);
  // What the file set aside is, for its line.
  const std::string library_is = keep_when_no_copy ? fmt::format("The library in place ({})", status.text)
                                 : status.kind == IntegrityStatus::Kind::CannotOpen
                                     ? std::string("A library that cannot be opened")
                                     : std::string("Damaged database");
  const Restore restored = restore_newest(db_path, found, library_is);
  switch (restored.kind) {
    case Restore::Kind::Restored:
      if (status.kind == IntegrityStatus::Kind::Corrupted) log::out("[DB Check] ✅ Successfully restored from backup");
      at_start.outcome = LibraryOutcome::Restored;
      return true;
    case Restore::Kind::Failed: {
      // Every file stays; nothing starts afresh while a copy may hold the library.
      log::out("[DB Check] ❌ Restore failed: {}", restored.text);
      at_start.closed = true;
      at_start.closed_text = fmt::format(
          "The library could not be restored from its copy ({}). {}. Nothing was changed: every file of the library "
          "is kept as it was, and nothing is saved until then.\n{}",
          restored.text, restored.advice, closed_listing(db_path, files_that_may_hold_library(db_path), found));
      return std::unexpected(restored.text);
    }
    case Restore::Kind::NoCopy:
    case Restore::Kind::AllDamaged:
      if (restored.kind == Restore::Kind::AllDamaged && status.kind == IntegrityStatus::Kind::Corrupted)
        log::out("[DB Check] ❌ Restore failed: {}", restored.text);
      break;
  }
  if (keep_when_no_copy) {
    log::out("[DB Check] ⚠️ No copy can stand in for it: the file in place is kept as the library");
    return true;
  }
  return new_library_or_closed(
      db_path, at_start, restored.kind == Restore::Kind::NoCopy ? status.text : status.text + "; " + restored.text,
      found);
}

// Copies of the library's generation from another session lose the tie to the library in place,
// which passed its check: each is set aside with a line, never removed.
void set_aside_ties(const fs::path& db_path) {
  const auto library = read_library_stamp(db_path);
  if (!library) return;
  for (const FoundCopy& copy : copies_newest_first(db_path)) {
    if (!copy.stamp || copy.stamp->generation != library->generation || copy.stamp->session == library->session)
      continue;
    log::out("[DB Check] ⚠️ {} holds generation {} of another session, as the library in place does: the library "
             "passed its check and stays the library",
             copy.path.filename().string(), copy.stamp->generation);
    set_aside(copy.path, fmt::format("The copy {} that lost the tie", copy.path.filename().string()));
  }
}

// A line at every start while the files set aside take more room than the library.
void tell_set_aside_room(const fs::path& db_path) {
  if (auto room = set_aside_room(db_path))
    log::out("[DB Check] 📦 {}; none is removed by itself. Look at them in {} and remove those you do not need", *room,
             db_path.parent_path().string());
}

}  // namespace

std::expected<LibraryOutcome, std::string> check_and_restore_db(const fs::path& db_path) {
  LibraryAtStart at_start;
  return check_and_restore_db(db_path, at_start);
}

std::expected<LibraryOutcome, std::string> check_and_restore_db(const fs::path& db_path, LibraryAtStart& at_start) {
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
      // over any file that may hold it: a new library's stop would replace its copies.
      if (!files_that_may_hold_library(db_path).empty())
        return done(act_on_verdict(db_path, {Kind::Corrupted, "the library file is missing"}, at_start));
      log::out("[DB Check] 📂 Database does not exist yet (first run)");
      forget_recorded_library(db_path);
      at_start.outcome = LibraryOutcome::FirstRun;
      return done(true);
    }
    if (auto refused = refused_access(db_path)) {
      log::out("[DB Check] ❌ Cannot open library: {}", *refused);
      return std::unexpected("Cannot open library: " + *refused);
    }
    const std::vector<FoundCopy> copies = copies_newest_first(db_path);
    auto newest = std::find_if(copies.begin(), copies.end(), [](const FoundCopy& c) { return c.stamp; });
    if (newest != copies.end()) {
      const auto library = read_library_stamp(db_path);
      // At the newest generation, the copy of the library's own session, when there is one.
      if (library)
        if (auto own = std::find_if(copies.begin(), copies.end(),
                                    [&](const FoundCopy& c) {
                                      return c.stamp && c.stamp->generation == newest->stamp->generation &&
                                             c.stamp->session == library->session;
                                    });
            own != copies.end())
          newest = own;
      const CopyStamp& n = *newest->stamp;
      std::optional<std::string> other;
      if (!library) {
        other = missing_library_tables(db_path).value_or(
            "the library file bears no stamp of its copies: another file stands in its place");
      } else if (library->generation < n.generation) {
        other = fmt::format("the library is older than its newest copy (generation {} of {})", library->generation,
                            n.generation);
      } else if (library->generation == n.generation && library->session != n.session) {
        // A tie at one generation from two sessions: the library in place wins when its pages pass.
        log::out("[DB Check] ⚠️ The library and {} both hold generation {}, from two sessions: the library is "
                 "checked, and stays the library when it passes",
                 newest->path.filename().string(), library->generation);
      }
      if (other) {
        const auto before = identify_file(db_path, Identify::WithHeader);
        auto r = act_on_verdict(db_path, {Kind::Corrupted, *other}, at_start, WhenNoCopy::KeepInPlace);
        const auto after = identify_file(db_path, Identify::WithHeader);
        if (!r || !before || !after || after->inode != before->inode) return done(r);
        // No copy could stand in: the file found is the library from now on, checked below.
      } else if (!distrusted && library->generation == n.generation && library->session == n.session &&
                 log_is_empty(db_path)) {
        // Unchanged since the last clean stop, by its record (nothing read: any write since, by this
        // program or another, changed the file's times) or by its pages (read whole). The record
        // vouches only beside a whole stamped copy, whose checksum the pages can be held to.
        const auto record = newest->source == FoundCopy::Source::Stamped ? matching_stop_record(db_path, *library)
                                                                         : std::nullopt;
        if (record || library_is_copy(db_path, n)) {
          log::out("[DB Check] ✅ Database unchanged since its full check at the last clean stop, full check skipped");
          at_start.unchanged_since_clean_stop = true;
          at_start.pages_as_copy = !record || record->pages_as_copy;
          at_start.stop_record = record;
          if (record && record->pages_as_copy) {
            at_start.pages_to_verify = n;
            at_start.file_at_stop = record->file;
          }
          at_start.janitor_clean = n.janitor_clean || (record && record->janitor_clean);
          set_aside_ties(db_path);
          return true;
        }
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
    WhenNoCopy keep = WhenNoCopy::NewOrClosed;
    if (status.kind == Kind::Healthy && a_copy_holds_the_library(db_path)) {
      // An empty or foreign file in place of the library is as unusable as a damaged one while a
      // copy holds the library: a fresh start would lose every project, and the next stop's copy
      // would replace the good one.
      if (auto missing = missing_library_tables(db_path)) {
        status = {Kind::Corrupted, *missing};
        keep = WhenNoCopy::KeepInPlace;
      }
    }
    auto r = act_on_verdict(db_path, status, at_start, keep);
    if (status.kind != Kind::Healthy) at_start.pages_only = false;
    if (r && *r) set_aside_ties(db_path);
    return done(r);
  }();
  if (ready && !at_start.closed) tell_set_aside_room(db_path);
  at_start.sound = ready.has_value();
  if (!ready) return std::unexpected(ready.error());
  const auto stamp = read_library_stamp(db_path);
  note_library_stamp(db_path, stamp);
  note_start_stamp(db_path, stamp);
  return at_start.outcome;
}

std::expected<RestoreOutcome, std::string> restore_from_backup(const fs::path& db_path) {
  Findings found;
  const Restore restored = restore_newest(db_path, found, "The library");
  switch (restored.kind) {
    case Restore::Kind::Restored: return RestoreOutcome::Restored;
    case Restore::Kind::NoCopy: return RestoreOutcome::NoCopy;
    case Restore::Kind::AllDamaged:
    case Restore::Kind::Failed: return std::unexpected(restored.text);
  }
  return RestoreOutcome::NoCopy;
}

std::expected<std::optional<fs::path>, std::string> move_to_earlier_folder(const fs::path& db_path) {
  const std::string library = db_path.filename().string();
  const fs::path dir = db_path.parent_path();
  platform::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return std::unexpected(fmt::format("Cannot open {}: {}", dir.string(), std::strerror(errno)));
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    const FileKind kind = kind_of(name, library);
    if (may_hold_library(kind) || (kind == FileKind::Record && name != lock_path_for(db_path).filename().string()))
      names.push_back(name);
  }
  if (ec) return std::unexpected(fmt::format("Cannot list {}: {}", dir.string(), ec.message()));
  if (names.empty()) return std::optional<fs::path>();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char date[16] = {};
  if (::localtime_r(&now, &local) == nullptr || std::strftime(date, sizeof date, "%Y-%m-%d", &local) == 0)
    std::snprintf(date, sizeof date, "undated");
  std::string folder;
  for (int n = 0;; ++n) {
    folder = fmt::format("{}{}{}", library, kEarlierMark, date) + (n == 0 ? std::string() : fmt::format("-{}", n));
    if (::mkdirat(dfd.get(), folder.c_str(), 0700) == 0) break;
    if (errno != EEXIST || n > 1000)
      return std::unexpected(fmt::format("Cannot make {}: {}", (dir / folder).string(), std::strerror(errno)));
  }
  platform::UniqueFd into(::openat(dfd.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (into.get() < 0) return std::unexpected(fmt::format("Cannot open {}: {}", folder, std::strerror(errno)));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // By name in the folders opened, never through a link: a link at such a name moves as a link.
    if (::renameat(dfd.get(), name.c_str(), into.get(), name.c_str()) != 0)
      return std::unexpected(fmt::format("Cannot move {} into {}: {} (the files moved so far are there)", name,
                                         (dir / folder).string(), std::strerror(errno)));
    log::out("[DB Check] 📦 Moved {} into {}", name, (dir / folder).string());
  }
  (void)::fsync(into.get());
  (void)::fsync(dfd.get());
  return std::optional<fs::path>(dir / folder);
}

}  // namespace orlix::db
