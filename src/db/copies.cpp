#include "db/copies.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "db/changes.hpp"
#include "db/clean_stop.hpp"
#include "db/connection.hpp"
#include "db/elapsed.hpp"
#include "db/library_replaced.hpp"
#include "db/library_whole.hpp"
#include "db/transaction.hpp"
#include "db/wal.hpp"
#include "platform/file_copy.hpp"
#include "platform/file_ops.hpp"
#include "platform/unique_fd.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

void remove_if_present(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

namespace {

// The number after ".corrupt-" in a name set aside ("<name>.corrupt-<n>" or "-<n>-<m>" of earlier
// versions, which numbered them by the clock); none for any other name.
std::optional<std::uint64_t> set_aside_number(const std::string& name) {
  const auto at = name.rfind(kSetAsideMark);
  if (at == std::string::npos) return std::nullopt;
  const std::string tail = name.substr(at + kSetAsideMark.size());
  const std::string first = tail.substr(0, tail.find('-'));
  if (first.empty() || first.size() >= 19 || first.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(first);
}

}  // namespace

SetAsideFiles set_aside_files(const fs::path& db_path) {
  SetAsideFiles out;
  for (const FolderFile& f : files_that_may_hold_library(db_path)) {
    if (f.kind != FileKind::SetAside) continue;
    out.files.push_back(db_path.parent_path() / f.name);
    out.bytes += f.bytes;
  }
  return out;
}

namespace {

std::string size_text(std::uint64_t bytes) {
  return bytes >= (std::uint64_t{1} << 20) ? fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1 << 20))
                                           : fmt::format("{} KB", (bytes + 1023) / 1024);
}

}  // namespace

std::optional<std::string> set_aside_room(const fs::path& db_path) {
  const SetAsideFiles aside = set_aside_files(db_path);
  std::error_code ec;
  const std::uint64_t library = fs::file_size(db_path, ec);
  if (aside.files.empty() || ec || aside.bytes <= library) return std::nullopt;
  return fmt::format("{} file(s) set aside take {}, more than the library's {}", aside.files.size(),
                     size_text(aside.bytes), size_text(library));
}

std::expected<std::string, std::string> remove_set_aside_files(const fs::path& db_path) {
  const SetAsideFiles aside = set_aside_files(db_path);
  platform::UniqueFd dir(::open(db_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0)
    return std::unexpected(fmt::format("Cannot open {}: {}", db_path.parent_path().string(), std::strerror(errno)));
  std::size_t removed = 0;
  std::uint64_t freed = 0;
  std::string failed;
  for (const fs::path& file : aside.files) {
    const std::string name = file.filename().string();
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
      if (failed.empty()) failed = fmt::format("{}: {}", name, std::strerror(errno));
      continue;
    }
    ++removed;
    freed += S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    log::out("[DB Check] 🧹 Removed {}, set aside, as the user asked", file.string());
  }
  (void)::fsync(dir.get());
  if (!failed.empty() && removed == 0) return std::unexpected("Cannot remove the files set aside: " + failed);
  return fmt::format("{} file(s) set aside removed ({} freed){}", removed, size_text(freed),
                     failed.empty() ? std::string() : "; not removed: " + failed);
}

std::optional<fs::path> set_aside(const fs::path& file, std::string_view what) {
  if (!platform::entry_metadata_readable(file)) return file;
  // One above every number set aside beside it, whatever the clock says.
  std::uint64_t next = 1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ec))
    if (auto n = set_aside_number(entry.path().filename().string()); n && *n < (std::uint64_t{1} << 62))
      next = std::max(next, *n + 1);
  fs::path aside = file;
  aside += fmt::format("{}{}", kSetAsideMark, next);
  while (platform::entry_metadata_readable(aside)) {
    aside = file;
    aside += fmt::format("{}{}", kSetAsideMark, ++next);
  }
  fs::rename(file, aside, ec);
  if (ec) {
    log::out("[DB Check] ⚠️ Could not set {} aside: {}", file.filename().string(), ec.message());
    return std::nullopt;
  }
  for (const char* suffix : kLogSuffixes) {
    fs::path companion = file;
    companion += suffix;
    if (!platform::entry_metadata_readable(companion)) continue;
    fs::path target = aside;
    target += suffix;
    fs::rename(companion, target, ec);
  }
  log::out("[DB Check] 📦 {} kept as {}", what, aside.string());
  return aside;
}

bool move_corrupt_aside(const fs::path& db_path, std::string_view what) { return set_aside(db_path, what).has_value(); }

std::expected<void, std::string> install_durably(const fs::path& from, const fs::path& to, const char* point) {
  if (point != nullptr) stop_point(point);
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  platform::UniqueFd dir(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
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
  if (auto put = install_durably(temp, target, nullptr); !put) {
    const int err = errno;
    remove_if_present(temp);
    return std::unexpected(CopyFailure{"Cannot put the library in place: " + put.error(), err, 0});
  }
  return {};
}

std::expected<void, std::string> promote_pending(const fs::path& pending, const fs::path& backup) {
  return install_durably(pending, backup, "promoting");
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

std::atomic<std::uint64_t> g_checked_at_stop_bytes{kCheckedAtStopBytes};

// Guards g_library_stamps.
std::mutex g_stamp_mutex;
std::map<std::string, LibraryStamp> g_library_stamps;
// What each start found; a path noted without a stamp maps to none.
std::map<std::string, std::optional<LibraryStamp>> g_start_stamps;

std::optional<std::optional<LibraryStamp>> start_stamp(const fs::path& db_path) {
  std::lock_guard lock(g_stamp_mutex);
  const auto found = g_start_stamps.find(db_path.string());
  if (found == g_start_stamps.end()) return std::nullopt;
  return found->second;
}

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

// "PRAGMA quick_check" of the library file as it lies while a read transaction begun on an empty log
// keeps it still (no checkpoint can write into it then, and other writers go to the log): a copy
// made from the file meanwhile holds the very bytes checked, so the file is read once for the
// copy, its checksum and the check together, the check on a thread of its own. Its connection is
// new (no page in its cache from before) and reads the file alone: it is not begun when the log
// has frames as its read begins, and the copy is then checked itself.
class StillFileCheck {
 public:
  static std::unique_ptr<StillFileCheck> begin(const fs::path& db_path) {
    auto conn = Connection::open(db_path, (default_open_flags() & ~(SQLITE_OPEN_CREATE | SQLITE_OPEN_READWRITE)) |
                                              SQLITE_OPEN_READONLY);
    if (!conn) return nullptr;
    conn->busy_timeout(5000);
    read_through_cache(*conn);
    if (!conn->exec("BEGIN") || !conn->query_int64("SELECT count(*) FROM sqlite_schema") || !log_is_empty(db_path))
      return nullptr;
    auto check = std::unique_ptr<StillFileCheck>(new StillFileCheck(std::move(*conn)));
    try {
      check->thread_ = std::thread([raw = check.get()] { raw->status_ = raw->run(); });
    } catch (const std::system_error&) {
      return nullptr;
    }
    return check;
  }
  StillFileCheck(const StillFileCheck&) = delete;
  StillFileCheck& operator=(const StillFileCheck&) = delete;
  ~StillFileCheck() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the check; none when it passed, else why it failed.
  std::optional<std::string> failed() {
    if (thread_.joinable()) thread_.join();
    if (status_.kind == IntegrityStatus::Kind::Healthy) return std::nullopt;
    return status_.text;
  }

 private:
  explicit StillFileCheck(Connection conn) : conn_(std::move(conn)) {}
  IntegrityStatus run() {
    IntegrityStatus status = pragma_status(conn_, "PRAGMA quick_check");
    (void)conn_.exec("ROLLBACK");
    conn_.close();
    return status;
  }
  Connection conn_;  // the check's thread's alone once it runs
  // Set by the check's thread; read once it is joined.
  IntegrityStatus status_{IntegrityStatus::Kind::CannotOpen, "not run"};
  std::thread thread_;
};

// A file system that keeps a file's times in whole seconds (or two) lets a later write within the
// second leave them as they are: its times prove nothing about a write just after a look.
bool times_in_whole_seconds(const FileIdentity& file) {
  return file.mtime_ns % 1'000'000'000 == 0 && file.ctime_ns % 1'000'000'000 == 0;
}

// Whether the system's file clock has moved past the last change of `file` (waiting at most a few
// ticks for it): then a write after this moment changes the file's times, even one that comes
// within the clock tick of that change, since the times move once a tick. False when the file's
// times lie ahead of the clock (set so by a tool, or the clock went back) or are kept in whole
// seconds: a later write may then leave them as they are.
bool file_clock_past(const FileIdentity& file) {
  if (times_in_whole_seconds(file)) return false;
  const std::int64_t last = std::max(file.mtime_ns, file.ctime_ns);
  for (int tries = 0; tries < 50; ++tries) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec > last) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A new copy takes the pending name, its pages checked (`pages_checked`) or left to its full check;
// what it replaces is an older copy that no check vouched for, while the backup stays until a
// pending copy passes the full check. The old record of a check goes with the copy it spoke of.
std::expected<void, std::string> place_pending(const fs::path& db_path, const fs::path& temp, bool pages_checked) {
  const fs::path pending = pending_backup_path_for(db_path);
  struct stat st {};
  if (::lstat(pending.c_str(), &st) == 0) {
    const auto replaced = read_copy_stamp(pending);
    const auto started = start_stamp(db_path);
    // The library this copy comes from descends from the pending copy when the start found the
    // library at the pending copy's state (unchanged since it, or restored from it).
    const bool descends = replaced && (!started || (*started && (*started)->generation == replaced->generation &&
                                                    (*started)->session == replaced->session));
    if (descends) {
      log::out("[DB Backup] 🔁 The new copy replaces the pending copy of generation {}, whose state it holds{}",
               replaced->generation, pages_checked ? " after its page check" : "");
    } else if (!set_aside(pending, "The pending copy that the new copy does not descend from")) {
      remove_if_present(temp);
      return std::unexpected(std::string("Cannot set the pending copy aside"));
    }
  }
  if (auto put = install_durably(temp, pending, nullptr); !put) {
    remove_if_present(temp);
    return std::unexpected(put.error());
  }
  // When its pages passed before it took the name, the next session's check begins after them.
  if (pages_checked)
    note_pending_pages_checked(db_path);
  else
    remove_if_present(pending_check_path_for(db_path));
  stop_point("stop-placed");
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

void note_start_stamp(const fs::path& db_path, std::optional<LibraryStamp> stamp) {
  std::lock_guard lock(g_stamp_mutex);
  g_start_stamps[db_path.string()] = stamp;
}

std::optional<LibraryStamp> noted_library_stamp(const fs::path& db_path) {
  std::lock_guard lock(g_stamp_mutex);
  const auto found = g_library_stamps.find(db_path.string());
  if (found == g_library_stamps.end()) return std::nullopt;
  return found->second;
}

namespace {

constexpr std::string_view kStopRecordHead = "orlix-last-stop 1";

// Writes `record` whole in place of the last one (by a rename); false, with a line, when it cannot.
bool put_stop_record(const fs::path& db_path, const StopRecord& record) {
  const fs::path target = last_stop_path_for(db_path);
  const FileIdentity& file = record.file;
  // The last field is new: an earlier version reads the fields before it and leaves it.
  const std::string text = fmt::format("{} {} {} {} {} {} {} {} {} {}\n", kStopRecordHead, record.stamp.generation,
                                       record.stamp.session, file.device, file.inode, file.size, file.mtime_ns,
                                       file.ctime_ns, record.pages_as_copy ? 1 : 0, record.janitor_clean ? 1 : 0);
  if (auto put = platform::replace_file_durably(target, temp_name_for(target), text,
                                                fs::perms::owner_read | fs::perms::owner_write);
      !put) {
    log::out("[DB Backup] ⚠️ Could not write {}: {} (the next start reads the library to know it unchanged)",
             target.filename().string(), put.error().message);
    return false;
  }
  return true;
}

// The record of this stop: what the library file is now, once nothing more writes it; answers
// what it wrote. A failure is said and costs nothing but a read of the file at the next start.
// `still`, when given, is asked after the look at the file: false writes nothing.
std::optional<StopRecord> write_stop_record(const fs::path& db_path, const LibraryStamp& stamp, bool pages_as_copy,
                                            bool janitor_clean, const std::function<bool()>& still = {}) {
  const auto file = identify_file(db_path, Identify::FileOnly);
  if (!file || !log_is_empty(db_path)) {
    remove_if_present(last_stop_path_for(db_path));
    return std::nullopt;
  }
  if (still && !still()) return std::nullopt;
  const StopRecord record{
      .stamp = stamp, .file = *file, .pages_as_copy = pages_as_copy, .janitor_clean = janitor_clean};
  if (!put_stop_record(db_path, record)) return std::nullopt;
  return record;
}

// Longer than one tick of the clock that stamps a file's times: a write that comes after the
// record's look at the file changes its times, even one within the tick of the fold's last write.
constexpr std::chrono::milliseconds kFileClockTick{20};

}  // namespace

std::optional<StopRecord> record_library_at_rest(const fs::path& db_path, const FileIdentity& opened,
                                                 bool pages_as_copy, bool janitor_clean,
                                                 const std::function<bool()>& uncommitted) {
  // Never beside a copy being made: the next look tries again.
  std::unique_lock lock(g_copy_mutex, std::try_to_lock);
  if (!lock) return std::nullopt;
  const auto same_file = [&](const std::optional<FileIdentity>& now) {
    return now && now->device == opened.device && now->inode == opened.inode;
  };
  if (!same_file(identify_file(db_path, Identify::FileOnly)) || library_file_not_whole(db_path, Whole::ByHeaderPages))
    return std::nullopt;
  const auto known = noted_library_stamp(db_path);
  if (!known) return std::nullopt;
  {
    auto conn = Connection::open(db_path, default_open_flags() & ~SQLITE_OPEN_CREATE);
    if (!conn) return std::nullopt;
    if (read_library_stamp(*conn) != known) return std::nullopt;
    stop_point("fold-stamp-read");
    {
      // Copying the log's pages takes no lock that a writer waits for.
      IdlePriority idle;
      if (!wal_checkpoint_without_waiting(*conn, "PASSIVE")) return std::nullopt;
    }
    // A writer or a reader of older pages keeps the log from being emptied: it is left to them.
    const auto folded = wal_checkpoint_without_waiting(*conn, "TRUNCATE");
    if (!folded || folded->wal_frames != 0) return std::nullopt;
  }
  stop_point("fold-checkpointed");
  std::this_thread::sleep_for(kFileClockTick);
  const auto file = identify_file(db_path, Identify::FileOnly);
  if (!log_is_empty(db_path) || !same_file(file) || times_in_whole_seconds(*file)) return std::nullopt;
  return write_stop_record(db_path, *known, pages_as_copy, janitor_clean, uncommitted);
}

bool record_whole_cleanup(const fs::path& db_path) {
  // Never beside a copy being made or a fold's record: a fold that ends after a whole clean-up
  // asks again (LibrarySession::fold_bookkeeping), and a copy carries the clean-up itself.
  std::unique_lock lock(g_copy_mutex, std::try_to_lock);
  if (!lock) return false;
  const auto known = noted_library_stamp(db_path);
  if (!known) return false;
  auto record = matching_stop_record(db_path, *known);
  if (!record) return false;
  if (record->janitor_clean) return true;
  // The file as the record found it, not as it is now: a write after the match above makes the
  // new record match nothing, as it did the old one.
  record->janitor_clean = true;
  if (!put_stop_record(db_path, *record)) return false;
  log::out("[DB Janitor] 📝 The whole clean-up found the library as its last stop left it: the next start looks only "
           "at what changes after it");
  return true;
}

std::optional<StopRecord> read_stop_record(const fs::path& db_path) {
  const auto text = platform::read_whole_file(last_stop_path_for(db_path), 512);
  if (!text || !text->starts_with(kStopRecordHead)) return std::nullopt;
  std::istringstream in(text->substr(kStopRecordHead.size()));
  StopRecord r;
  int pages = -1;
  in >> r.stamp.generation >> r.stamp.session >> r.file.device >> r.file.inode >> r.file.size >> r.file.mtime_ns >>
      r.file.ctime_ns >> pages;
  if (!in || (pages != 0 && pages != 1)) return std::nullopt;
  r.pages_as_copy = pages == 1;
  // A record of an earlier version ends before the clean-up's field: it vouches for no clean-up.
  int janitor = 0;
  in >> janitor;
  r.janitor_clean = janitor == 1;
  return r;
}

std::optional<StopRecord> matching_stop_record(const fs::path& db_path, const LibraryStamp& stamp) {
  const auto record = read_stop_record(db_path);
  if (!record || record->stamp != stamp || !log_is_empty(db_path)) return std::nullopt;
  const auto now = identify_file(db_path, Identify::FileOnly);
  if (now != record->file) return std::nullopt;
  return record;
}

bool library_is_copy(const fs::path& db_path, const CopyStamp& stamp) {
  auto fd = platform::open_for_reading_beside_locks(db_path);
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != stamp.page_bytes) return false;
  return verify_pages(fd->get(), stamp).verdict == CopyPages::Match;
}

namespace {

// Why a file at `path` cannot be read (permissions, an I/O error); none when it can, or is not there.
std::optional<std::string> unreadable(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::string(std::strerror(errno));
  unsigned char byte = 0;
  if (st.st_size > 0 && ::pread(fd.get(), &byte, 1, st.st_size - 1) < 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

// The bytes of the database in a file whose stamp is garbled or cut: the pages its header counts
// when they are there, else its whole pages.
std::uint64_t database_bytes(const fs::path& path) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return 0;
  std::string head(100, '\0');
  {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || ::pread(fd.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return 0;
  }
  const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])); };
  const std::uint32_t raw = (byte(16) << 8) | byte(17);
  const std::uint64_t page = raw == 1 ? 65536 : raw;
  if (page < 512 || (page & (page - 1)) != 0) return 0;
  const auto be32 = [&](int i) { return (byte(i) << 24) | (byte(i + 1) << 16) | (byte(i + 2) << 8) | byte(i + 3); };
  const std::uint64_t counted = std::uint64_t{be32(28)} * page;
  if (counted > 0 && be32(24) == be32(92) && counted <= size) return counted;
  return size - size % page;
}

// The generation and session a copy holds in its own table, read as the copy lies.
std::optional<LibraryStamp> held_stamp(const fs::path& path) {
  auto conn = open_copy(path);
  if (!conn) return std::nullopt;
  return read_library_stamp(*conn);
}

}  // namespace

std::vector<FoundCopy> copies_newest_first(const fs::path& db_path) {
  using Source = FoundCopy::Source;
  const fs::path pending = pending_backup_path_for(db_path);
  const fs::path previous = previous_backup_path_for(db_path);
  const fs::path backup = backup_path_for(db_path);
  std::vector<FoundCopy> found;
  std::vector<fs::path> earlier;
  // A stop's copy that its process did not rename into place, whole with its stamp, holds that
  // stop's state: it ranks by its stamp (the restore checks it in full).
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(db_path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!is_temp_name_of(name, pending.filename().string()) || !plain_file(entry.path())) continue;
    if (auto stamp = read_copy_stamp(entry.path())) found.push_back({entry.path(), stamp, false, Source::Stamped, {}});
  }
  for (const fs::path& p : {pending, previous, backup}) {
    if (auto why = unreadable(p)) {
      found.push_back({p, std::nullopt, p == backup, Source::Unreadable, *why});
    } else if (auto stamp = read_copy_stamp(p)) {
      found.push_back({p, stamp, p == backup, Source::Stamped, {}});
    } else if (!plain_file(p)) {
      continue;
    } else if (auto held = held_stamp(p); held && held->generation > 0) {
      // Its stamp at its end is garbled or cut, while its pages say which state it holds.
      const CopyStamp from_pages{
          .generation = held->generation, .session = held->session, .page_bytes = database_bytes(p)};
      if (from_pages.page_bytes > 0) found.push_back({p, from_pages, p == backup, Source::HeldStamp, {}});
    } else {
      earlier.push_back(p);
    }
  }
  // The unreadable first; then the newest; at one generation, the copy that passed the full check.
  std::stable_sort(found.begin(), found.end(), [](const FoundCopy& a, const FoundCopy& b) {
    if ((a.source == Source::Unreadable) != (b.source == Source::Unreadable)) return a.source == Source::Unreadable;
    if (!a.stamp || !b.stamp) return false;
    if (a.stamp->generation != b.stamp->generation) return a.stamp->generation > b.stamp->generation;
    return a.checked && !b.checked;
  });
  // Copies of an earlier version: as the old record names them, the backup last; then those no
  // record names (a stop of an earlier version ended before its record).
  // The old record is read only when such a copy is there.
  const auto record = earlier.empty() ? std::nullopt : read_clean_stop(db_path);
  const auto named = [&](const fs::path& p, const std::optional<FileIdentity>& recorded) {
    if (!record || !recorded) return false;
    const auto id = identify_file(p, Identify::WithHeader);
    return id && same_copy(*id, *recorded);
  };
  std::vector<FoundCopy> unrecorded;
  for (const fs::path& p : earlier) {
    const bool recorded = p == pending ? named(p, record ? std::optional<FileIdentity>(record->backup) : std::nullopt)
                          : p == previous ? named(p, record ? record->previous : std::nullopt)
                                          : true;
    (recorded ? found : unrecorded)
        .push_back({p, std::nullopt, p == backup, recorded ? Source::Recorded : Source::Unrecorded, {}});
  }
  found.insert(found.end(), unrecorded.begin(), unrecorded.end());
  return found;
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
  if (auto put = install_durably(temp, backup, nullptr); !put) {
    remove_if_present(temp);
    return std::unexpected("Failed to copy database: " + put.error());
  }
  log::out("[DB Backup] ✅ Backup created: {}", backup.string());
  return {};
}

std::expected<void, std::string> write_stop_copy(const fs::path& db_path, const StopFacts& facts) {
  std::lock_guard lock(g_copy_mutex);
  const fs::path pending = pending_backup_path_for(db_path);
  if (facts.opened) {
    // Only the file this session opened is copied, and only while it is whole.
    const auto now = identify_file(db_path, Identify::WithHeader);
    const bool replaced = !now || now->device != facts.opened->device || now->inode != facts.opened->inode;
    const auto not_whole = replaced ? std::nullopt : library_file_not_whole(db_path, Whole::ByHeaderPages);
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
  // What the session committed to the file; when it is not known, it changed the library.
  const CommittedWrites written = facts.written.value_or(CommittedWrites{.changes = 1});
  const auto started = start_stamp(db_path);
  if (facts.unchanged_at_start && written.changes == 0 && stamp_now && started && *started == stamp_now &&
      log_is_empty(db_path)) {
    // The start found the library at its newest copy's state, and since then nothing but
    // bookkeeping was committed: the next copy carries that.
    conn->close();
    if (written.bookkeeping > 0)
      log::out("[DB Backup] ✅ Backup is current: this session changed nothing in the library but what the program "
               "saw");
    else
      log::out("[DB Backup] ✅ Backup is current: the library is unchanged since its newest copy");
    write_stop_record(db_path, *stamp_now, facts.pages_as_copy_at_start && written.bookkeeping == 0,
                      facts.janitor_clean);
    return {};
  }
  // A session that committed a change has changed the pages: they are not read to learn it.
  if (stamp_now && log_is_empty(db_path) && (!facts.written || facts.written->changes == 0)) {
    const std::vector<FoundCopy> copies = copies_newest_first(db_path);
    if (!copies.empty() && copies.front().stamp && copies.front().stamp->generation == stamp_now->generation &&
        copies.front().stamp->session == stamp_now->session && library_is_copy(db_path, *copies.front().stamp)) {
      conn->close();
      log::out("[DB Backup] ✅ Backup is current: the library is unchanged since its newest copy");
      write_stop_record(db_path, *stamp_now, true, facts.janitor_clean);
      return {};
    }
  }

  const auto stop_began = std::chrono::steady_clock::now();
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
  bool copied_file = false;
  // The pages' check: of the library while its copy is made, or of the copy after it; a large
  // library's is the first part of its copy's full check in the next session.
  const std::uint64_t library_bytes = static_cast<std::uint64_t>(*page_count) * static_cast<std::uint64_t>(*page_size);
  const bool check_pages = library_bytes <= checked_at_stop_bytes();
  std::unique_ptr<StillFileCheck> still_check;
  bool checked_with_copy = false;
  std::optional<std::string> check_failure;
  std::string copy_time;
  std::string check_wait;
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
    const auto before = identify_file(db_path, Identify::WithHeader);
    auto source = platform::open_for_reading_beside_locks(db_path);
    if (!source) return std::unexpected(fmt::format("Failed to copy database: {}", std::strerror(errno)));
    if (before && before->size < library_bytes)
      return std::unexpected(fmt::format("Failed to copy database: the library file holds {} bytes of its {}",
                                         before->size, library_bytes));
    stamp.janitor_clean = facts.janitor_clean;
    // Pages the system no longer holds are read ahead for both readers at once: the copy reads
    // them in order, the check as its trees lead it.
    (void)::posix_fadvise(source->get(), 0, static_cast<off_t>(library_bytes), POSIX_FADV_WILLNEED);
    // The check beside the copy vouches for the copy only while a write by anyone else during it
    // would change the file's times; else the copy is checked itself after it.
    if (check_pages && before && file_clock_past(*before)) still_check = StillFileCheck::begin(db_path);
    stop_point("stop-copying");
    const auto copy_began = std::chrono::steady_clock::now();
    auto copied = write_stamped_copy(source->get(), library_bytes, temp, stamp);
    copy_time = elapsed_since(copy_began);
    const auto waited_from = std::chrono::steady_clock::now();
    const auto still_failed = still_check ? still_check->failed() : std::nullopt;
    if (still_check) check_wait = elapsed_since(waited_from);
    if (!copied) return std::unexpected("Failed to copy database: " + describe(copied.error()));
    stamp = *copied;
    copied_file = true;
    const auto after = identify_file(db_path, Identify::WithHeader);
    reading->rollback();
    conn->close();
    if (!before || !after || *after != *before) {
      // Written by another program while it was read: what was checked may not be what was copied.
      remove_if_present(temp);
      log::out(
          "[DB Backup] ⚠️ The library file was written by another program while its copy was made: nothing was "
          "copied, and the copies stay as they were");
      return std::unexpected(
          std::string("The library file was written by another program while its copy was made: nothing was copied"));
    }
    checked_with_copy = still_check != nullptr;
    if (still_failed) check_failure = still_failed;
  }
  stop_point("stop-copied");
  // A copy made through SQLite is checked at any size: no byte of it was read from the file.
  const bool pages_checked = check_pages || !copied_file;
  if (pages_checked && !checked_with_copy) check_failure = pages_fail(temp);
  if (const auto& failed = check_failure) {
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
  const auto placing = std::chrono::steady_clock::now();
  if (auto placed = place_pending(db_path, temp, pages_checked); !placed)
    return std::unexpected("Failed to copy database: " + placed.error());
  const std::string place_time = elapsed_since(placing);
  if (!pages_checked)
    log::out("[DB Backup] ⏭️ The library's pages ({}) were copied without a check at this stop: the next session "
             "checks them first of the copy's full check, before the copy may become the backup, and a copy that "
             "fails makes it check the library too",
             size_text(library_bytes));
  // A copy of the file itself holds its pages; one made through SQLite while another connection
  // wrote does not.
  const auto recording = std::chrono::steady_clock::now();
  if (copied_file)
    write_stop_record(db_path, {.generation = stamp.generation, .session = stamp.session}, true, stamp.janitor_clean);
  else
    remove_if_present(last_stop_path_for(db_path));
  log::out("[DB Backup] ✅ Backup created: {} (generation {}) in {}{}; put in place with its record in {}, the "
           "stop's record in {}",
           pending.string(), stamp.generation, elapsed_since(stop_began),
           copy_time.empty() ? std::string()
                             : fmt::format(" (copied and flushed in {}, its check waited for {} more)", copy_time,
                                           check_wait.empty() ? std::string("0s") : check_wait),
           place_time, elapsed_since(recording));
  return {};
}

std::uint64_t checked_at_stop_bytes() { return g_checked_at_stop_bytes.load(); }

void set_checked_at_stop_bytes_for_tests(std::uint64_t bytes) {
  g_checked_at_stop_bytes = bytes == 0 ? kCheckedAtStopBytes : bytes;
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
  if (auto placed = place_pending(db_path, temp, true); !placed)
    return std::unexpected("Failed to copy database: " + placed.error());
  log::out("[DB Backup] ✅ Backup created: {} (generation {}, checked at the next start)", pending.string(),
           generation->generation);
  return {};
}

namespace {

// Which parts of the pending copy's full check have passed (`orlix.db.pending-check`), so that a
// check a stop cut short goes on in the next session from the first part not passed. The record
// names the copy it speaks of by its stamp and by the file as it was (device, inode, size and
// times, which any write or rename changes): for any other copy, or the same file written since,
// it vouches for nothing and the check starts over. It is replaced whole (a new file renamed over
// it), so a stop or a crash leaves the record before or after a part, never half of it; a record
// that cannot be read as a whole is not used.
//   orlix-pending-check 1 <generation> <session> <page bytes> <checksum> <device> <inode> <size>
//     <modification ns> <status change ns>
//   checksum            the copy's pages matched its stamp's checksum
//   pages               "PRAGMA quick_check" of the whole copy passed
//   table <hex name>    "PRAGMA integrity_check(<name>)" passed
//   end
struct PendingCheck {
  CopyStamp stamp;
  FileIdentity file;
  std::vector<std::string> parts;
  bool passed(const std::string& part) const { return std::find(parts.begin(), parts.end(), part) != parts.end(); }
};

constexpr std::string_view kPendingCheckHead = "orlix-pending-check 1";
constexpr std::string_view kPartChecksum = "checksum";
constexpr std::string_view kPartPages = "pages";
constexpr std::uint64_t kMaxPendingCheckBytes = 64 * 1024;

std::string table_part(const std::string& table) {
  std::string part = "table ";
  for (const unsigned char c : table) part += fmt::format("{:02x}", c);
  return part;
}

bool valid_part(const std::string& part) {
  if (part == kPartChecksum || part == kPartPages) return true;
  if (!part.starts_with("table ") || part.size() == 6 || part.size() % 2 != 0) return false;
  return std::all_of(part.begin() + 6, part.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<PendingCheck> read_pending_check(const fs::path& db_path) {
  const auto text = platform::read_whole_file(pending_check_path_for(db_path), kMaxPendingCheckBytes);
  if (!text || !text->starts_with(kPendingCheckHead) || !text->ends_with("\nend\n")) return std::nullopt;
  std::istringstream in(text->substr(kPendingCheckHead.size()));
  PendingCheck r;
  in >> r.stamp.generation >> r.stamp.session >> r.stamp.page_bytes >> r.stamp.checksum >> r.file.device >>
      r.file.inode >> r.file.size >> r.file.mtime_ns >> r.file.ctime_ns;
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (!line.empty()) return std::nullopt;
  while (std::getline(in, line)) {
    if (line == "end") return r;
    if (!valid_part(line)) return std::nullopt;
    r.parts.push_back(line);
  }
  return std::nullopt;
}

// A failure is said and costs the next session the parts checked since the last record.
void write_pending_check(const fs::path& db_path, const PendingCheck& r) {
  std::string text = fmt::format("{} {} {} {} {} {} {} {} {} {}\n", kPendingCheckHead, r.stamp.generation,
                                 r.stamp.session, r.stamp.page_bytes, r.stamp.checksum, r.file.device, r.file.inode,
                                 r.file.size, r.file.mtime_ns, r.file.ctime_ns);
  for (const std::string& part : r.parts) text += part + "\n";
  text += "end\n";
  const fs::path target = pending_check_path_for(db_path);
  if (auto put = platform::replace_file_durably(target, temp_name_for(target), text,
                                                fs::perms::owner_read | fs::perms::owner_write);
      !put)
    log::out("[DB Backup] ⚠️ Could not write {}: {} (a check cut short starts over at the next start)",
             target.filename().string(), put.error().message);
}

// The record, when it speaks of the copy at `copy` with the stamp `stamp` as the file is now.
std::optional<PendingCheck> matching_pending_check(const fs::path& db_path, const fs::path& copy,
                                                   const CopyStamp& stamp, const std::optional<FileIdentity>& now) {
  auto record = read_pending_check(db_path);
  if (!record || !now || record->stamp.generation != stamp.generation || record->stamp.session != stamp.session ||
      record->stamp.page_bytes != stamp.page_bytes || record->stamp.checksum != stamp.checksum || record->file != *now)
    return std::nullopt;
  return record;
}

}  // namespace

void note_pending_pages_checked(const fs::path& db_path) {
  const fs::path pending = pending_backup_path_for(db_path);
  const auto stamp = read_copy_stamp(pending);
  const auto file = identify_file(pending, Identify::FileOnly);
  if (!stamp || !file) {
    remove_if_present(pending_check_path_for(db_path));
    return;
  }
  write_pending_check(db_path, {.stamp = *stamp, .file = *file, .parts = {std::string(kPartPages)}});
}

PendingBackup check_pending_backup(const fs::path& db_path, Interruption* interruption, bool idle, PendingReach reach) {
  using Source = FoundCopy::Source;
  const fs::path pending = pending_backup_path_for(db_path);
  const fs::path previous = previous_backup_path_for(db_path);
  const fs::path backup = backup_path_for(db_path);
  // A copy of an earlier version kept beside the backup is checked as a pending one would be.
  if (!platform::entry_metadata_readable(pending) && !platform::entry_metadata_readable(previous)) {
    remove_if_present(pending_check_path_for(db_path));
    return PendingBackup::None;
  }
  const auto set_aside_copy = [&](const fs::path& copy, const std::string& why, PendingBackup answer) {
    remove_if_present(pending_check_path_for(db_path));
    log::out("[DB Backup] ❌ {} {}; it was set aside, and the last good backup stays", copy.filename().string(), why);
    set_aside(copy, "The copy " + copy.filename().string());
    return answer;
  };
  // The copies not yet checked, newest first: the pending one, then one an earlier version kept.
  std::vector<FoundCopy> unchecked;
  bool set_any_aside = false;
  for (FoundCopy& c : copies_newest_first(db_path)) {
    // A copy a stop did not finish stands in only at a restore.
    if (c.checked || kind_of(c.path.filename().string(), db_path.filename().string()) == FileKind::Temp) continue;
    if (c.source == Source::Unrecorded) {
      // Nothing says which state it holds: it is never promoted, nor removed.
      set_aside_copy(c.path,
                     "bears no stamp of this program and no record names it (it was changed or replaced "
                     "after its stop)",
                     PendingBackup::SetAside);
      set_any_aside = true;
      continue;
    }
    unchecked.push_back(std::move(c));
  }
  if (unchecked.empty()) return set_any_aside ? PendingBackup::SetAside : PendingBackup::None;
  const FoundCopy copy = unchecked.front();
  const std::string name = copy.path.filename().string();
  if (copy.source == Source::Unreadable) {
    log::out(
        "[DB Backup] ⚠️ {} cannot be read ({}); it stays, and the last good backup stays. Make it readable: it "
        "may hold the library's newest state",
        name, copy.unreadable);
    return PendingBackup::Stopped;
  }
  const auto backup_stamp = read_copy_stamp(backup);
  if (copy.stamp && backup_stamp && backup_stamp->generation >= copy.stamp->generation) {
    if (backup_stamp->generation == copy.stamp->generation && backup_stamp->session == copy.stamp->session) {
      // The backup passed its full check and holds this very state.
      log::out("[DB Backup] 🧹 Removed {}: the backup holds its state (generation {}) and passed its full check",
               name, copy.stamp->generation);
      remove_if_present(copy.path);
      return PendingBackup::None;
    }
    return set_aside_copy(copy.path,
                          fmt::format("holds generation {} of another session than the backup's generation {}",
                                      copy.stamp->generation, backup_stamp->generation),
                          PendingBackup::SetAside);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto stopped = [&] {
    log::out("[DB Backup] ⏸️ Check of the pending backup stopped; it goes on from there at the next start");
    return PendingBackup::Stopped;
  };
  const auto file_now = identify_file(copy.path, Identify::FileOnly);
  const CopyStamp identity = copy.stamp.value_or(CopyStamp{});
  PendingCheck record{.stamp = identity, .file = file_now.value_or(FileIdentity{}), .parts = {}};
  if (auto found = matching_pending_check(db_path, copy.path, identity, file_now)) {
    record = std::move(*found);
    if (!record.parts.empty())
      log::out("[DB Backup] ⏯️ The check of {} goes on: {} part(s) passed in an earlier session", name,
               record.parts.size());
  } else if (platform::entry_metadata_readable(pending_check_path_for(db_path))) {
    log::out(
        "[DB Backup] ⚠️ The record of {}'s check does not speak of it as it is (another copy, the copy changed "
        "since, or a record that cannot be read): it vouches for nothing, and the check starts over",
        name);
  }
  // Each part passed is recorded at once, against the copy as it was when the check began.
  const auto passed = [&](std::string part) {
    stop_point("pending-part-checked");
    record.parts.push_back(std::move(part));
    if (file_now) write_pending_check(db_path, record);
    stop_point("pending-part-recorded");
  };
  if (copy.source == Source::Stamped && !record.passed(std::string(kPartChecksum))) {
    std::optional<IdlePriority> lowest;
    if (idle) lowest.emplace();
    const CopyRead read = verify_copy_pages(copy.path, *copy.stamp,
                                            interruption != nullptr ? interruption->flag() : nullptr);
    if (interruption != nullptr && interruption->stopped()) return stopped();
    if (read.verdict == CopyPages::Differ)
      return set_aside_copy(copy.path, "holds other pages than its stamp says (it was changed after its stop)",
                            PendingBackup::SetAside);
    if (read.verdict == CopyPages::Unreadable) {
      log::out("[DB Backup] ⚠️ {} cannot be read ({}); it stays, and the last good backup stays", name, read.text);
      return PendingBackup::Stopped;
    }
    passed(std::string(kPartChecksum));
  } else if (copy.source == Source::HeldStamp) {
    log::out(
        "[DB Backup] ⚠️ The stamp at the end of {} is garbled or cut: it is ranked by the generation its pages "
        "hold ({}) and checked in full",
        name, copy.stamp->generation);
  }
  IntegrityStatus status;
  if (!record.passed(std::string(kPartPages))) {
    {
      std::optional<IdlePriority> lowest;
      if (idle) lowest.emplace();
      status = run_quick_check(copy.path, interruption, Opening::Copy);
    }
    if (interruption != nullptr && interruption->stopped()) return stopped();
    if (status.kind == IntegrityStatus::Kind::Healthy) passed(std::string(kPartPages));
  }
  if (reach == PendingReach::Pages && status.kind == IntegrityStatus::Kind::Healthy) return PendingBackup::PagesPassed;
  if (status.kind == IntegrityStatus::Kind::Healthy) {
    if (auto tables = copy_tables(copy.path); !tables) {
      status = {IntegrityStatus::Kind::Corrupted, tables.error()};
    } else {
      for (const std::string& table : *tables) {
        const std::string part = table_part(table);
        if (record.passed(part)) continue;
        {
          std::optional<IdlePriority> lowest;
          if (idle) lowest.emplace();
          status = check_copy_table(copy.path, table, interruption);
        }
        if (interruption != nullptr && interruption->stopped()) return stopped();
        if (status.kind != IntegrityStatus::Kind::Healthy) {
          status.text = fmt::format("table {}: {}", table, status.text);
          break;
        }
        passed(part);
      }
    }
  }
  if (status.kind == IntegrityStatus::Kind::Healthy) {
    if (auto missing = missing_library_tables(copy.path, Opening::Copy))
      status = {IntegrityStatus::Kind::Corrupted, *missing};
  }
  if (status.kind != IntegrityStatus::Kind::Healthy) {
    remove_if_present(pending_check_path_for(db_path));
    log::out("[DB Backup] ❌ The pending backup failed its check: {}", status.text);
    set_aside_copy(copy.path, "failed its full check", PendingBackup::FailedCheck);
    // The copy was the library as its stop left it: the library is not to be trusted either.
    distrust_library(db_path, "The copy of the last stop failed its check");
    return PendingBackup::FailedCheck;
  }
  if (identify_file(copy.path, Identify::FileOnly) != file_now) {
    // Written while it was checked: what passed may not be what is there.
    remove_if_present(pending_check_path_for(db_path));
    log::out("[DB Backup] ⚠️ {} changed while it was checked; it stays, and is checked again at the next start",
             name);
    return PendingBackup::Stopped;
  }
  stop_point("pending-checked");
  if (auto promoted = promote_pending(copy.path, backup); !promoted) {
    log::out("[DB Backup] ⚠️ The pending backup could not replace the backup: {}; it stays pending",
             promoted.error());
    return PendingBackup::Stopped;
  }
  remove_if_present(pending_check_path_for(db_path));
  log::out("[DB Backup] ✅ The pending backup passed its full check in {} and is now the backup: {}",
           elapsed_since(start), backup.string());
  // The copy an earlier version kept goes once a newer copy is the backup, and its record with it.
  if (copy.path != previous && plain_file(previous)) {
    remove_if_present(previous);
    log::out("[DB Backup] 🧹 Removed {}, a copy of an earlier version: the newer backup passed its full check",
             previous.filename().string());
  }
  if (copy.source != Source::Recorded) remove_if_present(clean_stop_path_for(db_path));
  return PendingBackup::Promoted;
}

void remove_abandoned_copies(const fs::path& db_path) {
  const std::string library = db_path.filename().string();
  // Read once, when an unfinished copy is there.
  std::optional<std::optional<LibraryStamp>> library_stamp;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(db_path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    switch (kind_of(name, library)) {
      case FileKind::Temp: {
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) break;
        // Removed only while the library it was made from is there and holds its generation: a
        // whole copy with its stamp may otherwise be the only file of that state.
        if (!platform::entry_metadata_readable(db_path)) break;
        if (!library_stamp) library_stamp = read_library_stamp(db_path);
        const auto stamp = read_copy_stamp(entry.path());
        if (stamp && (!*library_stamp || (*library_stamp)->generation < stamp->generation)) {
          log::out("[DB Backup] ⚠️ {} is a whole copy of generation {}, newer than the library's: it stays",
                   entry.path().string(), stamp->generation);
          break;
        }
        std::error_code rm;
        if (fs::remove(entry.path(), rm))
          log::out("[DB Backup] 🧹 Removed an unfinished copy: {}", entry.path().string());
        break;
      }
      // Everything else that may hold the library stays where it is; the rest is not the
      // library's to clean.
      case FileKind::Library:
      case FileKind::Log:
      case FileKind::Backup:
      case FileKind::Pending:
      case FileKind::Previous:
      case FileKind::SetAside:
      case FileKind::Earlier:
      case FileKind::Record:
      case FileKind::Other: break;
    }
  }
}

}  // namespace orlix::db
