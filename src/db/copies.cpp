#include "db/copies.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "db/connection.hpp"
#include "db/elapsed.hpp"
#include "db/library_replaced.hpp"
#include "db/library_whole.hpp"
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

std::expected<void, CopyFailure> restore_pages_durably(const fs::path& source, std::uint64_t bytes,
                                                       const fs::path& target, const fs::path& temp,
                                                       const std::function<bool()>& before_rename) {
  remove_if_present(temp);
  platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0)
    return std::unexpected(CopyFailure{fmt::format("Cannot read the copy: {}", std::strerror(errno)), errno, 0});
  // The stamp goes with the copy's own length; the library gets the pages alone.
  auto written = write_stamped_copy(in.get(), bytes, temp, {});
  if (!written) return std::unexpected(written.error());
  if (::truncate(temp.c_str(), static_cast<off_t>(bytes)) != 0) {
    const int err = errno;
    remove_if_present(temp);
    return std::unexpected(CopyFailure{fmt::format("Cannot write the library: {}", std::strerror(err)), err, 0});
  }
  platform::UniqueFd out(::open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (out.get() < 0 || ::fsync(out.get()) != 0) {
    const int err = errno;
    remove_if_present(temp);
    return std::unexpected(CopyFailure{fmt::format("Cannot write the library: {}", std::strerror(err)), err, 0});
  }
  if (!before_rename()) {
    remove_if_present(temp);
    return std::unexpected(CopyFailure{"Cannot move the damaged library aside", 0, 0});
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    remove_if_present(temp);
    return std::unexpected(CopyFailure{fmt::format("Cannot put the library in place: {}", std::strerror(err)), err, 0});
  }
  platform::UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

namespace {

void flush_folder(const fs::path& file) {
  platform::UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

}  // namespace

std::expected<void, std::string> promote_pending(const fs::path& pending, const fs::path& backup) {
  stop_point("promoting");
  if (::rename(pending.c_str(), backup.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  flush_folder(backup);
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

// One copy at a time in this process: the stop's, the tag writer's and a test's may ask together.
std::mutex g_copy_mutex;

// Guards g_library_stamps.
std::mutex g_stamp_mutex;
std::map<std::string, LibraryStamp> g_library_stamps;

// The highest generation any copy beside the library carries.
std::uint64_t newest_copy_generation(const fs::path& db_path) {
  std::uint64_t newest = 0;
  for (const fs::path& p :
       {pending_backup_path_for(db_path), backup_path_for(db_path), previous_backup_path_for(db_path)})
    if (auto stamp = read_copy_stamp(p)) newest = std::max(newest, stamp->generation);
  return newest;
}

// The library's next generation, above its own and every copy's, written into it.
std::expected<LibraryStamp, std::string> raise_generation(Connection& conn, const fs::path& db_path) {
  const auto now = read_library_stamp(conn);
  const LibraryStamp next{std::max(now ? now->generation : 0, newest_copy_generation(db_path)) + 1, this_session()};
  if (auto r = write_library_stamp(conn, next); !r) return std::unexpected(r.error());
  note_library_stamp(db_path, next);
  return next;
}

// The check of a new copy's pages before it may take the pending name; the reason it failed.
std::optional<std::string> pages_fail(const fs::path& copy) {
  IntegrityStatus status = run_quick_check(copy, nullptr, Opening::Copy);
  if (status.kind == IntegrityStatus::Kind::Healthy) return std::nullopt;
  return status.text;
}

// A new copy whose pages passed takes the pending name; what it replaces is an older copy that no
// check vouched for, while the backup stays until a pending copy passes the full check. The copy
// of an earlier version kept beside it, and the old record, go: a newer copy has passed its check.
std::expected<void, std::string> place_pending(const fs::path& db_path, const fs::path& temp) {
  const fs::path pending = pending_backup_path_for(db_path);
  if (::rename(temp.c_str(), pending.c_str()) != 0) {
    const std::string err = std::strerror(errno);
    remove_if_present(temp);
    return std::unexpected(err);
  }
  flush_folder(pending);
  stop_point("stop-placed");
  if (!read_copy_stamp(previous_backup_path_for(db_path))) remove_if_present(previous_backup_path_for(db_path));
  remove_if_present(clean_stop_path_for(db_path));
  return {};
}

}  // namespace

void note_library_stamp(const fs::path& db_path, std::optional<LibraryStamp> stamp) {
  std::lock_guard lock(g_stamp_mutex);
  if (stamp)
    g_library_stamps[db_path.string()] = *stamp;
  else
    g_library_stamps.erase(db_path.string());
}

std::optional<LibraryStamp> noted_library_stamp(const fs::path& db_path) {
  std::lock_guard lock(g_stamp_mutex);
  const auto found = g_library_stamps.find(db_path.string());
  if (found == g_library_stamps.end()) return std::nullopt;
  return found->second;
}

bool library_is_copy(const fs::path& db_path, const CopyStamp& stamp) {
  auto fd = platform::open_for_reading_beside_locks(db_path);
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != stamp.page_bytes) return false;
  return verify_pages(fd->get(), stamp).verdict == CopyPages::Match;
}

std::vector<FoundCopy> copies_newest_first(const fs::path& db_path) {
  const fs::path pending = pending_backup_path_for(db_path);
  const fs::path previous = previous_backup_path_for(db_path);
  const fs::path backup = backup_path_for(db_path);
  std::vector<FoundCopy> stamped;
  for (const fs::path& p : {pending, previous, backup})
    if (auto stamp = read_copy_stamp(p)) stamped.push_back({p, stamp, p == backup});
  // The newest first; at one generation, the copy that passed the full check.
  std::stable_sort(stamped.begin(), stamped.end(), [](const FoundCopy& a, const FoundCopy& b) {
    if (a.stamp->generation != b.stamp->generation) return a.stamp->generation > b.stamp->generation;
    return a.checked && !b.checked;
  });
  // Copies of an earlier version: as the old record names them, the backup last.
  const auto record = read_clean_stop(db_path);
  const auto named = [&](const fs::path& p, const std::optional<FileIdentity>& recorded) {
    if (!record || !recorded || !plain_file(p) || read_copy_stamp(p)) return false;
    const auto id = identify_file(p, true);
    return id && same_copy(*id, *recorded);
  };
  if (named(pending, record ? std::optional<FileIdentity>(record->backup) : std::nullopt))
    stamped.push_back({pending, std::nullopt, false});
  if (named(previous, record ? record->previous : std::nullopt)) stamped.push_back({previous, std::nullopt, false});
  if (plain_file(backup) && !read_copy_stamp(backup)) stamped.push_back({backup, std::nullopt, true});
  return stamped;
}

std::expected<void, std::string> create_backup(const fs::path& db_path) {
  std::lock_guard lock(g_copy_mutex);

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

  if (has_library_tables(backup, Opening::Copy)) {
    if (auto missing = missing_library_tables(db_path)) {
      log::out("[DB Backup] ⚠️ Skipping backup - DB has no library: {}", *missing);
      return std::unexpected("Cannot backup a database without the library: " + *missing);
    }
  }

  auto conn = Connection::open(db_path, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) return std::unexpected("Cannot open database: " + conn.error());
  conn->busy_timeout(5000);
  auto generation = raise_generation(*conn, db_path);
  if (!generation) return std::unexpected("Failed to copy database: " + generation.error());
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  conn->close();

  const fs::path temp = temp_name_for(backup);
  if (auto copied = write_snapshot(db_path, temp); !copied)
    return std::unexpected("Failed to copy database: " + copied.error());
  if (auto stamped = stamp_file(temp, {.generation = generation->generation, .session = generation->session});
      !stamped) {
    remove_if_present(temp);
    return std::unexpected("Failed to copy database: " + describe(stamped.error()));
  }
  if (::rename(temp.c_str(), backup.c_str()) != 0) {
    const std::string err = std::strerror(errno);
    remove_if_present(temp);
    return std::unexpected("Failed to copy database: " + err);
  }
  flush_folder(backup);
  log::out("[DB Backup] ✅ Backup created: {}", backup.string());
  return {};
}

std::expected<void, std::string> write_stop_copy(const fs::path& db_path, const StopFacts& facts) {
  std::lock_guard lock(g_copy_mutex);
  const fs::path pending = pending_backup_path_for(db_path);
  if (facts.opened) {
    // Only the file this session opened is copied, and only while it is whole.
    const auto now = identify_file(db_path, true);
    const bool replaced = !now || now->device != facts.opened->device || now->inode != facts.opened->inode;
    const auto not_whole = replaced ? std::nullopt : library_file_not_whole(db_path, true);
    if (replaced || not_whole) {
      const std::string what = replaced ? std::string("replaced or removed") : fmt::format("damaged ({})", *not_whole);
      refuse_writes_to(facts.opened->device, facts.opened->inode,
                       fmt::format("The library file was {} while Orlix View was running, so this change was not "
                                   "saved. Restart Orlix View to open its newest good copy.",
                                   what));
      const auto refused = refused_commits_to(facts.opened->device, facts.opened->inode);
      log::out(
          "[DB Backup] ⚠️ The library file was {} while Orlix View was running. {} change(s) made after that were "
          "refused and are in no file. What this session saved before it (since {}) was in that file, and no copy "
          "holds it. The file now at {} was neither copied nor stamped; the copies stay as they were",
          what, refused, facts.opened_at.empty() ? std::string("its start") : facts.opened_at, db_path.string());
      return std::unexpected(fmt::format("The library file was {} while Orlix View was running: nothing was copied",
                                         replaced ? "replaced" : "damaged"));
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

  auto conn = Connection::open(db_path, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) return std::unexpected("Cannot open database: " + conn.error());
  conn->busy_timeout(5000);
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto stamp_now = read_library_stamp(*conn);
  if (const auto known = noted_library_stamp(db_path); known && stamp_now != known) {
    // Another library was written over the file this session had open: its writes went into
    // another library's pages.
    if (facts.opened)
      refuse_writes_to(facts.opened->device, facts.opened->inode,
                       "Another library was written over the library file while Orlix View was running, so this "
                       "change was not saved. Restart Orlix View to open its newest good copy.");
    log::out("[DB Backup] ⚠️ Another library was written over the library file while Orlix View was running (its "
             "stamp is {}, this session's {}): it was neither copied nor stamped, and the copies stay as they were",
             stamp_now ? fmt::format("generation {}", stamp_now->generation) : std::string("missing"),
             fmt::format("generation {}", known->generation));
    return std::unexpected(
        std::string("Another library was written over the library file while Orlix View was running: nothing was "
                    "copied"));
  }
  if (stamp_now && log_is_empty(db_path)) {
    const std::vector<FoundCopy> copies = copies_newest_first(db_path);
    if (!copies.empty() && copies.front().stamp && copies.front().stamp->generation == stamp_now->generation &&
        copies.front().stamp->session == stamp_now->session && library_is_copy(db_path, *copies.front().stamp)) {
      log::out("[DB Backup] ✅ Backup is current: the library is unchanged since its newest copy");
      return {};
    }
  }

  const auto generation = raise_generation(*conn, db_path);
  if (!generation) return std::unexpected("Failed to copy database: " + generation.error());
  stop_point("stop-stamped");
  // The log folded into the file; then a read transaction begun on an empty log keeps every
  // checkpoint from writing into the file until it ends, so the file can be copied whole.
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  auto reading = Transaction::begin(*conn);
  if (!reading) return std::unexpected("Cannot open database: " + reading.error());
  const auto page_count = conn->query_int64("PRAGMA page_count");
  const auto page_size = conn->query_int64("PRAGMA page_size");
  if (!page_count || !page_size)
    return std::unexpected("Cannot open database: " + (page_count ? page_size.error() : page_count.error()));
  const fs::path temp = temp_name_for(pending);
  remove_if_present(temp);
  CopyStamp stamp{.generation = generation->generation, .session = generation->session};
  if (!log_is_empty(db_path)) {
    // Another connection keeps writes in the log: a copy through SQLite holds them, and its stamp
    // names no library, so the next start checks the library's pages.
    reading->rollback();
    conn->close();
    if (auto copied = write_snapshot(db_path, temp); !copied)
      return std::unexpected("Failed to copy database: " + copied.error());
    if (auto stamped = stamp_file(temp, stamp); !stamped) {
      remove_if_present(temp);
      return std::unexpected("Failed to copy database: " + describe(stamped.error()));
    }
  } else {
    const std::uint64_t bytes = static_cast<std::uint64_t>(*page_count) * static_cast<std::uint64_t>(*page_size);
    const auto before = identify_file(db_path, true);
    auto source = platform::open_for_reading_beside_locks(db_path);
    if (!source) return std::unexpected(fmt::format("Failed to copy database: {}", std::strerror(errno)));
    if (before && before->size < bytes)
      return std::unexpected(
          fmt::format("Failed to copy database: the library file holds {} bytes of its {}", before->size, bytes));
    if (before) stamp.library = *before;
    stamp.janitor_clean = facts.janitor_clean;
    auto copied = write_stamped_copy(source->get(), bytes, temp, stamp);
    if (!copied) return std::unexpected("Failed to copy database: " + describe(copied.error()));
    stamp = *copied;
    reading->rollback();
    conn->close();
  }
  stop_point("stop-copied");
  if (auto failed = pages_fail(temp)) {
    remove_if_present(temp);
    distrust_library(db_path, "The stop's copy failed its page check: " + *failed);
    if (facts.opened)
      refuse_writes_to(facts.opened->device, facts.opened->inode,
                       "The library is damaged (" + *failed + "), so this change was not saved.");
    log::out("[DB Backup] ❌ The library's pages are damaged ({}): nothing was copied, and the copies stay as they "
             "were. What this session saved (since {}) is only in the library file, which the next start keeps aside "
             "as it restores the library from its newest good copy",
             *failed, facts.opened_at.empty() ? std::string("its start") : facts.opened_at);
    return std::unexpected("The library's pages are damaged: " + *failed);
  }
  if (auto placed = place_pending(db_path, temp); !placed)
    return std::unexpected("Failed to copy database: " + placed.error());
  log::out("[DB Backup] ✅ Backup created: {} (generation {})", pending.string(), stamp.generation);
  return {};
}

std::expected<void, std::string> back_up_while_running(const fs::path& db_path) {
  std::lock_guard lock(g_copy_mutex);
  if (!platform::entry_metadata_readable(db_path)) return std::unexpected(std::string("Database file does not exist"));
  if (auto missing = missing_library_tables(db_path))
    return std::unexpected("Cannot backup a database without the library: " + *missing);
  if (platform::entry_metadata_readable(check_failed_path_for(db_path)))
    return std::unexpected(std::string("Cannot back up a library that failed its check"));
  if (auto not_whole = library_file_not_whole(db_path))
    return std::unexpected("Cannot back up a library file that is not whole: " + *not_whole);
  const fs::path pending = pending_backup_path_for(db_path);
  auto conn = Connection::open(db_path, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) return std::unexpected("Cannot open database: " + conn.error());
  conn->busy_timeout(5000);
  if (const auto known = noted_library_stamp(db_path); known && read_library_stamp(*conn) != known)
    return std::unexpected(std::string("Another library was written over the library file: nothing was copied"));
  const auto generation = raise_generation(*conn, db_path);
  conn->close();
  if (!generation) return std::unexpected("Failed to copy database: " + generation.error());
  const fs::path temp = temp_name_for(pending);
  if (auto copied = write_snapshot(db_path, temp); !copied)
    return std::unexpected("Failed to copy database: " + copied.error());
  // The library goes on changing: the stamp names no library file.
  if (auto stamped = stamp_file(temp, {.generation = generation->generation, .session = generation->session});
      !stamped) {
    remove_if_present(temp);
    return std::unexpected("Failed to copy database: " + describe(stamped.error()));
  }
  if (auto failed = pages_fail(temp)) {
    remove_if_present(temp);
    return std::unexpected("The library's pages are damaged: " + *failed);
  }
  if (auto placed = place_pending(db_path, temp); !placed)
    return std::unexpected("Failed to copy database: " + placed.error());
  log::out("[DB Backup] ✅ Backup created: {} (generation {}, checked at the next start)", pending.string(),
           generation->generation);
  return {};
}

PendingBackup check_pending_backup(const fs::path& db_path, Interruption* interruption) {
  const fs::path pending = pending_backup_path_for(db_path);
  const fs::path previous = previous_backup_path_for(db_path);
  const fs::path backup = backup_path_for(db_path);
  if (!platform::entry_metadata_readable(pending)) {
    // A copy of an earlier version kept beside the backup: checked as a pending one would be.
    if (!platform::entry_metadata_readable(previous)) return PendingBackup::None;
  }
  const auto set_aside = [&](const fs::path& copy, const std::string& why) {
    log::out("[DB Backup] ❌ {} {}; it was set aside, and the last good backup stays", copy.filename().string(), why);
    move_corrupt_aside(copy, "The copy");
    return PendingBackup::SetAside;
  };
  // The copies not yet checked, newest first: the pending one, then one an earlier version kept.
  std::vector<FoundCopy> unchecked;
  for (FoundCopy& c : copies_newest_first(db_path))
    if (!c.checked) unchecked.push_back(std::move(c));
  for (const fs::path& p : {pending, previous}) {
    const bool listed = std::any_of(unchecked.begin(), unchecked.end(),
                                    [&](const FoundCopy& c) { return c.path == p; });
    if (!listed && platform::entry_metadata_readable(p)) {
      if (p == previous) {
        remove_if_present(p);
        continue;
      }
      return set_aside(p, "bears no stamp of this program (it was changed or replaced after its stop)");
    }
  }
  if (unchecked.empty()) return PendingBackup::None;
  const FoundCopy copy = unchecked.front();
  const auto backup_stamp = read_copy_stamp(backup);
  if (copy.stamp && backup_stamp && backup_stamp->generation >= copy.stamp->generation) {
    // The backup already holds this state or a newer one.
    remove_if_present(copy.path);
    return PendingBackup::None;
  }
  const auto start = std::chrono::steady_clock::now();
  if (copy.stamp) {
    IdlePriority idle;
    const CopyRead read = verify_copy_pages(copy.path, *copy.stamp);
    if (read.verdict == CopyPages::Differ)
      return set_aside(copy.path, "holds other pages than its stamp says (it was changed after its stop)");
    if (read.verdict == CopyPages::Unreadable) {
      log::out("[DB Backup] ⚠️ {} cannot be read ({}); it stays, and the last good backup stays",
               copy.path.filename().string(), read.text);
      return PendingBackup::Stopped;
    }
  }
  IntegrityStatus status;
  {
    IdlePriority idle;
    status = run_integrity_check(copy.path, interruption, Opening::Copy);
  }
  if (interruption != nullptr && interruption->stopped()) {
    log::out("[DB Backup] ⏸️ Check of the pending backup stopped; it runs again at the next start");
    return PendingBackup::Stopped;
  }
  if (status.kind == IntegrityStatus::Kind::Healthy) {
    if (auto missing = missing_library_tables(copy.path, Opening::Copy))
      status = {IntegrityStatus::Kind::Corrupted, *missing};
  }
  if (status.kind != IntegrityStatus::Kind::Healthy) {
    log::out("[DB Backup] ❌ The pending backup failed its check: {}", status.text);
    set_aside(copy.path, "failed its full check");
    // The copy was the library as its stop left it: the library is not to be trusted either.
    distrust_library(db_path, "The copy of the last stop failed its check");
    return PendingBackup::Removed;
  }
  stop_point("pending-checked");
  if (auto promoted = promote_pending(copy.path, backup); !promoted) {
    log::out("[DB Backup] ⚠️ The pending backup could not replace the backup: {}; it stays pending",
             promoted.error());
    return PendingBackup::Stopped;
  }
  log::out("[DB Backup] ✅ The pending backup passed its full check in {} and is now the backup: {}",
           elapsed_since(start), backup.string());
  // Older copies go once a newer one is the backup.
  if (copy.path != previous) remove_if_present(previous);
  return PendingBackup::Promoted;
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
