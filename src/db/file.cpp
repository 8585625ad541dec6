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
#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "db/clean_stop.hpp"
#include "db/connection.hpp"
#include "db/elapsed.hpp"
#include "db/library_replaced.hpp"
#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "platform/file_copy.hpp"
#include "platform/file_ops.hpp"
#include "platform/unique_fd.hpp"
#include "util/clock.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

void remove_if_present(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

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

// A library that cannot be used is kept beside the new one, with its log, so that nothing the
// user built is thrown away (a library that merely could not be opened may hold newer work
// than the backup). It is renamed, never copied, so it needs no free space. False only when a
// file is there and cannot be moved.
bool move_corrupt_aside(const fs::path& db_path, std::string_view what = "Damaged database") {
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

// One temporary name per process beside `target`: two instances stopping together each finish
// their own copy, and the later rename wins whole.
fs::path temp_name_for(const fs::path& target) {
  fs::path tmp = target;
  tmp += fmt::format(".{}.tmp", ::getpid());
  return tmp;
}

// The snapshot swaps in by a durable replace: the last good backup stays whole until the new
// one is complete on disk.
std::expected<void, std::string> snapshot_to(const fs::path& db_path, const fs::path& backup_path) {
  auto replaced = platform::replace_file_durably(backup_path, temp_name_for(backup_path),
                                                 [&](const fs::path& temp) { return write_snapshot(db_path, temp); });
  if (!replaced) return std::unexpected(replaced.error().message);
  return {};
}

// The file `source` copied over `target` by a durable replace (the kernel's copy, then the flush
// and the rename); `flush_may_fail` lets a restore go on where the disk cannot flush.
std::expected<void, std::string> copy_durably(const fs::path& source, const fs::path& target, const fs::path& temp,
                                              bool flush_may_fail = false) {
  remove_if_present(temp);
  auto replaced = platform::replace_file_durably(
      target, temp, [&](const fs::path& t) { return platform::copy_file_to_new(source, t); },
      {.flush_may_fail = flush_may_fail});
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

// Whether a database file holds any table at all (an empty file holds none).
bool holds_any_table(const fs::path& path) {
  auto conn = Connection::open(path, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) return false;
  auto n = conn->query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
  return n && *n > 0;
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

// The memory map of a check's connection: the whole file of a large library read without a copy
// through the page cache (a full check takes about 0.7 of its time without it).
constexpr const char* kCheckMmap = "PRAGMA mmap_size = 2147483648";

// What a test runs at the named points of a check, a copy or a promotion (none outside tests).
std::atomic<StopPointFn> g_stop_point{nullptr};
void stop_point(const char* point);

// A check pragma ("PRAGMA integrity_check", "PRAGMA quick_check") on a connection of its own,
// which `interruption` can end. Only the first row is read.
IntegrityStatus run_check(const fs::path& path, Interruption* interruption, const char* pragma, bool mmap,
                          Opening how = Opening::Live) {
  using Kind = IntegrityStatus::Kind;
  auto conn = open_for_check(path, how, default_open_flags());
  if (!conn) return {Kind::CannotOpen, conn.error()};
  conn->busy_timeout(5000);
  if (mmap) (void)conn->exec(kCheckMmap);
  if (interruption != nullptr) {
    interruption->attach(conn->raw());
    if (interruption->stopped()) sqlite3_interrupt(conn->raw());
  }
  // A test's stop point "checking" comes while the check is reading the file.
  if (g_stop_point.load() != nullptr)
    sqlite3_progress_handler(
        conn->raw(), 10000,
        [](void*) {
          stop_point("checking");
          return 0;
        },
        nullptr);
  IntegrityStatus status = [&]() -> IntegrityStatus {
    auto st = sql::first_row(*conn, pragma);
    if (!st) return {Kind::Corrupted, st.error()};
    std::string first = st->column_text(0);
    if (first == "ok") return {Kind::Healthy, {}};
    return {Kind::Corrupted, first};
  }();
  if (interruption != nullptr) interruption->detach();
  return status;
}

IntegrityStatus run_integrity_check(const fs::path& path, Interruption* interruption, Opening how = Opening::Live) {
  return run_check(path, interruption, "PRAGMA integrity_check", true, how);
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

namespace {

void stop_point(const char* point) {
  if (StopPointFn fn = g_stop_point.load()) fn(point);
}

// The pending copy this process wrote last (its stop's copy, or a copy while running): a session
// may write over its own copy, never over one that an earlier session left unchecked.
std::mutex g_pending_mutex;
std::optional<FileIdentity> g_pending_written;

void note_pending_written(const fs::path& pending) {
  std::lock_guard lock(g_pending_mutex);
  g_pending_written = identify_file(pending, true);
}

// A regular file at `path` itself, not a link to one.
bool plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

// The clean-stop record with its library forgotten: the library in place is not the file the
// record names (restored, made afresh), while the copy it names may still be promoted.
void forget_recorded_library(const fs::path& db_path) {
  auto record = read_clean_stop(db_path);
  if (!record || record->library == FileIdentity{}) return;
  record->library = {};
  if (auto r = write_clean_stop(db_path, *record); !r)
    log::out("[DB Check] ⚠️ Could not update the clean-stop record: {}", r.error());
}

std::string share_text(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "100%";
  return fmt::format("{:.0f}%", 100.0 * static_cast<double>(std::min(part, whole)) / static_cast<double>(whole));
}

// Prints `line()` every `every` until it goes.
class Reporter {
 public:
  template <class F>
  Reporter(std::chrono::milliseconds every, F line) {
    thread_ = std::thread([this, every, line = std::move(line)] {
      std::unique_lock lock(mutex_);
      while (!cv_.wait_for(lock, every, [&] { return done_; })) log::out("{}", line());
    });
  }
  ~Reporter() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Reads the whole file once in order, so that the check after it finds its pages in memory (a
// check reads them in the b-trees' order, several times slower from a cold disk).
void read_in_order(const fs::path& path, std::atomic<std::uint64_t>& done, Interruption* interruption) {
  auto fd = platform::open_for_reading_beside_locks(path);
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  (void)::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(std::size_t{4} << 20);
  std::uint64_t at = 0;
  for (;;) {
    if (interruption != nullptr && interruption->stopped()) return;
    const ssize_t n = ::pread(fd->get(), buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::uint64_t>(n);
    done = at;
  }
}

std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// What "PRAGMA integrity_check(table)" finds wrong with one table and its indexes; empty when
// nothing.
std::expected<std::vector<std::string>, std::string> table_problems(Connection& conn, const std::string& table) {
  auto st = conn.prepare("PRAGMA integrity_check(" + quoted_name(table) + ")");
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> problems;
  sql::Rows rows(*st);
  for (const Statement& row : rows) problems.push_back(row.column_text(0));
  if (rows.error()) return std::unexpected(*rows.error());
  if (problems.size() == 1 && problems[0] == "ok") problems.clear();
  return problems;
}

// The indexes that the problems name when each of them is an index disagreeing with its table
// ("row 23 missing from index x", "wrong # of entries in index x"); none when any problem is of
// another kind (a damaged page, a bad record), which a rebuild must never write over.
std::optional<std::vector<std::string>> disagreeing_indexes(const std::vector<std::string>& problems) {
  std::vector<std::string> indexes;
  for (const std::string& p : problems) {
    const bool disagreement = p.starts_with("row ") ? p.find(" missing from index ") != std::string::npos
                                                    : p.starts_with("wrong # of entries in index ") ||
                                                          p.starts_with("non-unique entry in UNIQUE index ");
    if (!disagreement) return std::nullopt;
    const std::string name = p.substr(p.rfind(' ') + 1);
    if (std::find(indexes.begin(), indexes.end(), name) == indexes.end()) indexes.push_back(name);
  }
  return indexes;
}

// The cross-check of each table with its indexes, in name order; `repair` rebuilds indexes that
// merely disagree with their table. `done` and `total` count the tables for progress lines.
TablesChecked check_tables(const fs::path& path, Interruption* interruption, bool repair,
                           std::atomic<std::size_t>& done, std::atomic<std::size_t>& total) {
  using Kind = IntegrityStatus::Kind;
  TablesChecked result;
  auto conn = Connection::open(path, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) {
    result.status = {Kind::CannotOpen, conn.error()};
    return result;
  }
  conn->busy_timeout(30000);
  (void)conn->exec(kCheckMmap);
  if (interruption != nullptr) {
    interruption->attach(conn->raw());
    if (interruption->stopped()) sqlite3_interrupt(conn->raw());
  }
  result.status = [&]() -> IntegrityStatus {
    std::vector<std::string> tables;
    auto st = conn->prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND rootpage > 0 ORDER BY name");
    if (!st) return {Kind::Corrupted, st.error()};
    sql::Rows rows(*st);
    for (const Statement& row : rows) tables.push_back(row.column_text(0));
    if (rows.error()) return {Kind::Corrupted, *rows.error()};
    total = tables.size();
    for (const std::string& table : tables) {
      auto problems = table_problems(*conn, table);
      if (!problems) return {Kind::Corrupted, problems.error()};
      if (!problems->empty() && repair) {
        if (auto indexes = disagreeing_indexes(*problems)) {
          for (const std::string& index : *indexes) {
            if (auto r = conn->exec("REINDEX " + quoted_name(index)); !r) return {Kind::Corrupted, r.error()};
            log::out("[DB Check] 🔧 The index {} disagreed with its table {} and was rebuilt", index, table);
            result.rebuilt.push_back(index);
          }
          problems = table_problems(*conn, table);
          if (!problems) return {Kind::Corrupted, problems.error()};
        }
      }
      if (!problems->empty()) return {Kind::Corrupted, fmt::format("table {}: {}", table, problems->front())};
      ++done;
    }
    return {Kind::Healthy, {}};
  }();
  if (interruption != nullptr) {
    interruption->detach();
    result.stopped = interruption->stopped();
  }
  return result;
}

}  // namespace

void set_stop_point_for_tests(StopPointFn fn) { g_stop_point.store(fn); }

IntegrityStatus check_db_pages_reporting(const fs::path& path, std::chrono::milliseconds every,
                                         Interruption* interruption) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  std::atomic<std::uint64_t> read{0};
  std::atomic<bool> reading{true};
  std::atomic<std::uint64_t> checking_from{0};
  Reporter reporter(every, [&] {
    const std::string head =
        fmt::format("[DB Check] ⏳ Checking the library's pages ({}): {}", ec ? std::string("?") : size_text(size),
                    elapsed_since(start));
    if (reading) return fmt::format("{}, {} of the file read", head, share_text(read, size));
    // The check reads each page about once, through the system.
    const auto now = bytes_read_by(tid);
    if (!now) return head;
    return fmt::format("{}, {} of its pages checked", head, share_text(*now - checking_from, size));
  });
  read_in_order(path, read, interruption);
  checking_from = bytes_read_by(tid).value_or(0);
  reading = false;
  return run_check(path, interruption, "PRAGMA quick_check", false);
}

TablesChecked check_in_background(const fs::path& path, Interruption* interruption, bool pages_too) {
  IdlePriority idle;
  if (pages_too) {
    TablesChecked result;
    result.status = check_db_pages_reporting(path, std::chrono::seconds(30), interruption);
    result.stopped = interruption != nullptr && interruption->stopped();
    if (result.status.kind != IntegrityStatus::Kind::Healthy || result.stopped) return result;
  }
  std::atomic<std::size_t> done{0}, total{0};
  return check_tables(path, interruption, true, done, total);
}

IntegrityStatus check_db_integrity_reporting(const fs::path& path, std::chrono::milliseconds every,
                                             Interruption* interruption) {
  IntegrityStatus pages = check_db_pages_reporting(path, every, interruption);
  if (pages.kind != IntegrityStatus::Kind::Healthy) return pages;
  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::size_t> done{0}, total{0};
  Reporter reporter(every, [&] {
    return fmt::format("[DB Check] ⏳ Checking the library's tables against their indexes: {}, {} of {} tables",
                       elapsed_since(start), done.load(), total.load());
  });
  return check_tables(path, interruption, false, done, total).status;
}

IntegrityStatus check_db_integrity(const fs::path& path) { return run_integrity_check(path, nullptr); }

void distrust_library(const fs::path& db_path, const std::string& reason) {
  // The record no longer vouches for the library; the copies it names may still stand in.
  forget_recorded_library(db_path);
  const fs::path mark = check_failed_path_for(db_path);
  auto written = platform::replace_file_durably(mark, temp_name_for(mark), reason + "\n",
                                                fs::perms::owner_read | fs::perms::owner_write);
  if (!written) log::out("[DB Check] ⚠️ Could not mark the library for a full check: {}", written.error().message);
  log::out("[DB Check] ⚠️ {}: the clean-stop record is no longer trusted, and the next start checks the library in full",
           reason);
}

namespace {

// Puts the checked pending copy in the backup's place by the durable replace: linked at a
// temporary name (the same file, nothing copied), flushed, renamed over the backup, the folder
// flushed; then the pending name goes. A crash leaves the old backup or the new one, and the
// pending copy until the rename is done.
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
  return has_library_tables(pending_backup_path_for(db_path)) || has_library_tables(previous_backup_path_for(db_path)) ||
         has_library_tables(backup_path_for(db_path));
}

// The verdict on the library acted on as the start's check does: kept, restored from the newest
// good copy, or set aside for a fresh library. `keep_when_no_copy`: a file that may still be the
// user's library (another file in its place, an empty one) stays when no copy can stand in.
std::expected<bool, std::string> act_on_verdict(const fs::path& db_path, const IntegrityStatus& status,
                                                bool keep_when_no_copy = false) {
  switch (status.kind) {
    case IntegrityStatus::Kind::Healthy:
      log::out("[DB Check] ✅ Database integrity OK");
      return true;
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
      auto r = act_on_verdict(db_path, {Kind::Corrupted, "another file stands in the library's place since the last clean stop"},
                              true);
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
    if (status.kind == Kind::Healthy && !holds_any_table(copy.path)) status = {Kind::Corrupted, "the copy holds no table"};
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

std::expected<void, std::string> create_backup(const fs::path& db_path) {
  // One backup at a time: the close handler and the AI tag writer may ask together.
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
  if (auto r = write_clean_stop(db_path, record); !r) log::out("[DB Backup] ⚠️ Could not record the clean stop: {}", r.error());
}

}  // namespace

std::expected<void, std::string> back_up_at_stop(const fs::path& db_path, const StopFacts& facts) {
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
      return std::unexpected(std::string("The library file was replaced while Orlix View was running: nothing was copied"));
    }
  }
  if (!platform::entry_metadata_readable(db_path)) return std::unexpected(std::string("Database file does not exist"));
  if (platform::entry_metadata_readable(check_failed_path_for(db_path))) {
    log::out("[DB Backup] ⚠️ Skipping backup - the library failed a check in this session; the next start checks it "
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
    log::out("[DB Backup] ✅ Backup created: {} (another connection is writing: no clean stop recorded)", pending.string());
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
    if (auto missing = missing_library_tables(copy, Opening::Copy)) status = {IntegrityStatus::Kind::Corrupted, *missing};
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
    if (!is_copy_temp_of(name, backup_name) && !is_copy_temp_of(name, pending_name) &&
        !is_copy_temp_of(name, restore_name))
      continue;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    std::error_code rm;
    if (fs::remove(entry.path(), rm)) log::out("[DB Backup] 🧹 Removed an unfinished copy: {}", entry.path().string());
  }
}

}  // namespace orlix::db
