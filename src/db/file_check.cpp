#include "db/file_check.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "db/clean_stop.hpp"
#include "db/elapsed.hpp"
#include "db/library_files.hpp"
#include "db/sql.hpp"
#include "platform/file_ops.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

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

std::string size_in_units(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 30)) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / (1 << 30));
  if (bytes >= (std::uint64_t{1} << 20)) return fmt::format("{:.0f} MB", static_cast<double>(bytes) / (1 << 20));
  return fmt::format("{} KB", (bytes + 1023) / 1024);
}

// A check's connection reads the file through a small page cache of its own, never through a
// memory map: a map let every page the check touched stay resident in the process until the check
// ended (the whole file, 1.1 GB at a million assets, beside the program's 115 MB). Through reads
// the full check at a million assets takes about 1.2 times its time with the map (its
// cross-check's lookups go to the system's page cache each time); 8 MiB was the fastest cache
// measured, 2 MiB about a tenth slower, and 16 to 64 MiB slower still: the lookups land all over
// indexes many times that size.
constexpr std::int64_t kCheckCacheKiB = 8 << 10;

// What a test runs at the named points of a check, a copy or a promotion (none outside tests).
std::atomic<StopPointFn> g_stop_point{nullptr};

// A test's stop point `Point` comes while a check on `conn` is reading the file.
template <const char* Point>
void watch_for_stop_point(Connection& conn) {
  if (g_stop_point.load() != nullptr)
    sqlite3_progress_handler(
        conn.raw(), 10000,
        [](void*) {
          stop_point(Point);
          return 0;
        },
        nullptr);
}
constexpr char kChecking[] = "checking";
constexpr char kCheckingTables[] = "checking-tables";

// A check pragma ("PRAGMA integrity_check", "PRAGMA quick_check") on a connection of its own,
// which `interruption` can end. Only the first row is read.
IntegrityStatus run_check(const fs::path& path, Interruption* interruption, const std::string& pragma,
                          Opening how = Opening::Live) {
  using Kind = IntegrityStatus::Kind;
  auto conn = open_for_check(path, how, default_open_flags());
  if (!conn) return {Kind::CannotOpen, conn.error()};
  conn->busy_timeout(5000);
  read_through_cache(*conn);
  if (interruption != nullptr)
    interruption->attach(conn->raw(), kChecking);
  else
    watch_for_stop_point<kChecking>(*conn);
  IntegrityStatus status = pragma_status(*conn, pragma);
  if (interruption != nullptr) interruption->detach();
  return status;
}

// The kernel's values for ioprio_set (linux/ioprio.h): one thread, the idle class.
constexpr int kWhoProcess = 1;
constexpr int kIdleClass = 3;
constexpr int kClassShift = 13;

}  // namespace

void read_through_cache(Connection& conn) {
  (void)conn.exec(fmt::format("PRAGMA mmap_size = 0; PRAGMA cache_size = -{}", kCheckCacheKiB));
}

IntegrityStatus pragma_status(Connection& conn, const std::string& pragma) {
  using Kind = IntegrityStatus::Kind;
  auto st = sql::first_row(conn, pragma);
  if (!st) return {Kind::Corrupted, st.error()};
  std::string first = st->column_text(0);
  if (first == "ok") return {Kind::Healthy, {}};
  return {Kind::Corrupted, first};
}

IdlePriority::IdlePriority() {
  tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
  errno = 0;
  nice_ = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid_));
  had_nice_ = errno == 0;
  io_ = static_cast<int>(::syscall(SYS_ioprio_get, kWhoProcess, tid_));
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), 19);
  (void)::syscall(SYS_ioprio_set, kWhoProcess, tid_, kIdleClass << kClassShift);
}

IdlePriority::~IdlePriority() {
  if (had_nice_) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), nice_);
  if (io_ >= 0) (void)::syscall(SYS_ioprio_set, kWhoProcess, tid_, io_);
}

void Interruption::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (db_ != nullptr) sqlite3_interrupt(db_);
}

// How many steps of a statement's program run between two looks at the flag: a look costs a load,
// and a check runs tens of millions of steps a second.
constexpr int kStepsBetweenLooks = 1000;

int Interruption::on_progress(void* self) {
  auto* me = static_cast<Interruption*>(self);
  if (me->point_ != nullptr) stop_point(me->point_);
  return me->stopped_.load() ? 1 : 0;
}

void Interruption::attach(sqlite3* db, const char* point) {
  std::lock_guard lock(mutex_);
  db_ = db;
  point_ = g_stop_point.load() != nullptr ? point : nullptr;
  sqlite3_progress_handler(db, kStepsBetweenLooks, &Interruption::on_progress, this);
}

void Interruption::detach() {
  std::lock_guard lock(mutex_);
  if (db_ != nullptr) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  db_ = nullptr;
  point_ = nullptr;
}

void stop_point(const char* point) {
  if (StopPointFn fn = g_stop_point.load()) fn(point);
}

std::expected<Connection, std::string> open_copy(const fs::path& path) {
  return open_for_check(path, Opening::Copy, 0);
}

IntegrityStatus run_integrity_check(const fs::path& path, Interruption* interruption, Opening how) {
  return run_check(path, interruption, "PRAGMA integrity_check", how);
}

IntegrityStatus run_quick_check(const fs::path& path, Interruption* interruption, Opening how) {
  return run_check(path, interruption, "PRAGMA quick_check", how);
}

bool has_library_tables(const fs::path& path, Opening how) {
  if (!platform::entry_metadata_readable(path)) return false;
  auto conn = open_for_check(path, how, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) return false;
  auto n = conn->query_int64(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('projects', 'assets')");
  return n && *n == 2;
}

bool holds_any_table(const fs::path& path, Opening how) {
  auto conn = open_for_check(path, how, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) return false;
  auto n = conn->query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
  return n && *n > 0;
}

std::optional<std::string> missing_library_tables(const fs::path& path, Opening how) {
  if (has_library_tables(path, how)) return std::nullopt;
  std::error_code ec;
  return fs::file_size(path, ec) == 0 && !ec ? "the library file is empty"
                                             : "the library file holds none of the library's tables";
}
bool plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

std::string share_text(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "100%";
  return fmt::format("{:.0f}%", 100.0 * static_cast<double>(std::min(part, whole)) / static_cast<double>(whole));
}

// Guards g_progress.
std::mutex g_progress_mutex;
CheckProgressFn g_progress;

constexpr std::chrono::milliseconds kProgressEvery{250};

void tell_progress(const std::string& line) {
  std::lock_guard lock(g_progress_mutex);
  if (!g_progress) return;
  constexpr std::string_view kHead = "[DB Check] ⏳ ";
  g_progress(line.starts_with(kHead) ? line.substr(kHead.size()) : line);
}

bool progress_wanted() {
  std::lock_guard lock(g_progress_mutex);
  return static_cast<bool>(g_progress);
}

// Prints `line()` every `every` until it goes, and tells it to the progress function more often.
class Reporter {
 public:
  template <class F>
  Reporter(std::chrono::milliseconds every, F line) {
    thread_ = std::thread([this, every, line = std::move(line)] {
      std::unique_lock lock(mutex_);
      const auto step = progress_wanted() ? std::min(every, kProgressEvery) : every;
      auto printed = std::chrono::steady_clock::now();
      while (!cv_.wait_for(lock, step, [&] { return done_; })) {
        const std::string text = line();
        tell_progress(text);
        if (std::chrono::steady_clock::now() - printed >= every - std::chrono::milliseconds(5)) {
          log::out("{}", text);
          printed = std::chrono::steady_clock::now();
        }
      }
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
  // Guards done_.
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

// What a check pragma ("integrity_check" or "quick_check") restricted to one table finds wrong
// with it and its indexes; empty when nothing.
std::expected<std::vector<std::string>, std::string> table_problems(Connection& conn, const std::string& table,
                                                                    const char* pragma = "integrity_check") {
  auto st = conn.prepare(fmt::format("PRAGMA {}({})", pragma, quoted_name(table)));
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> problems;
  sql::Rows rows(*st);
  for (const Statement& row : rows) problems.push_back(row.column_text(0));
  if (rows.error()) return std::unexpected(*rows.error());
  if (problems.size() == 1 && problems[0] == "ok") problems.clear();
  return problems;
}

// The indexes of a table, the ones SQLite made for its UNIQUE and PRIMARY KEY clauses included.
std::expected<std::vector<std::string>, std::string> indexes_of(Connection& conn, const std::string& table) {
  auto st = conn.prepare("SELECT name FROM pragma_index_list(?1) ORDER BY name");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table);
  std::vector<std::string> names;
  sql::Rows rows(*st);
  for (const Statement& row : rows) names.push_back(row.column_text(0));
  if (rows.error()) return std::unexpected(*rows.error());
  return names;
}

bool names_index(const std::string& line, const std::string& index) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (auto at = line.find(index); at != std::string::npos; at = line.find(index, at + 1)) {
    const std::size_t end = at + index.size();
    if ((at == 0 || !word(line[at - 1])) && (end == line.size() || !word(line[end]))) return true;
  }
  return false;
}

// The indexes of `table` that the check's lines name, to rebuild first; the words around a name
// differ between versions of SQLite and are never read.
std::vector<std::string> named_indexes(const std::vector<std::string>& problems, const std::vector<std::string>& all) {
  std::vector<std::string> named;
  for (const std::string& index : all)
    if (std::any_of(problems.begin(), problems.end(), [&](const std::string& p) { return names_index(p, index); }))
      named.push_back(index);
  return named;
}

// A table whose cross-check fails while its pages, records and constraints pass ("quick_check")
// has nothing wrong but indexes that disagree with it, whatever words the check uses: each is
// rebuilt from the table ("REINDEX": an index is derived, nothing is lost), first those the lines
// name, then, if the table still disagrees, all of them. Answers the problems that remain; a
// table whose pages are damaged is answered as it is, never written.
std::expected<std::vector<std::string>, std::string> mend_indexes(Connection& conn, const std::string& table,
                                                                  std::vector<std::string> problems,
                                                                  std::vector<std::string>& rebuilt) {
  auto pages = table_problems(conn, table, "quick_check");
  if (!pages) return std::unexpected(pages.error());
  if (!pages->empty()) return *pages;
  auto all = indexes_of(conn, table);
  if (!all) return std::unexpected(all.error());
  const std::vector<std::string> named = named_indexes(problems, *all);
  const std::vector<std::string>* const batches[] = {&named, &*all};
  for (const std::vector<std::string>* batch : batches) {
    if (problems.empty()) break;
    bool any = false;
    for (const std::string& index : *batch) {
      if (std::find(rebuilt.begin(), rebuilt.end(), index) != rebuilt.end()) continue;
      if (auto r = conn.exec("REINDEX " + quoted_name(index)); !r) return std::unexpected(r.error());
      log::out("[DB Check] 🔧 The index {} disagreed with its table {} and was rebuilt", index, table);
      rebuilt.push_back(index);
      any = true;
    }
    if (!any) continue;
    auto again = table_problems(conn, table);
    if (!again) return std::unexpected(again.error());
    problems = std::move(*again);
  }
  return problems;
}

// The cross-check of each table with its indexes, in name order, rebuilding indexes that merely
// disagree with their table. `done` and `total` count the tables for progress lines.
TablesChecked check_tables(const fs::path& path, Interruption* interruption, std::atomic<std::size_t>& done,
                           std::atomic<std::size_t>& total) {
  using Kind = IntegrityStatus::Kind;
  TablesChecked result;
  auto conn = Connection::open(path, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) {
    result.status = {Kind::CannotOpen, conn.error()};
    return result;
  }
  conn->busy_timeout(30000);
  read_through_cache(*conn);
  if (interruption != nullptr)
    interruption->attach(conn->raw(), kCheckingTables);
  else
    watch_for_stop_point<kCheckingTables>(*conn);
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
      if (!problems->empty()) {
        problems = mend_indexes(*conn, table, std::move(*problems), result.rebuilt);
        if (!problems) return {Kind::Corrupted, fmt::format("table {}: {}", table, problems.error())};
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

void set_check_progress(CheckProgressFn fn) {
  std::lock_guard lock(g_progress_mutex);
  g_progress = std::move(fn);
}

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
    const std::string head = fmt::format("[DB Check] ⏳ Checking the library's pages ({}): {}",
                                         ec ? std::string("?") : size_in_units(size), elapsed_since(start));
    if (reading) return fmt::format("{}, {} of the file read", head, share_text(read, size));
    // The check reads each page about once, through the system.
    const auto now = bytes_read_by(tid);
    if (!now) return head;
    return fmt::format("{}, {} of its pages checked", head, share_text(*now - checking_from, size));
  });
  read_in_order(path, read, interruption);
  checking_from = bytes_read_by(tid).value_or(0);
  reading = false;
  return run_check(path, interruption, "PRAGMA quick_check");
}

TablesChecked check_in_background(const fs::path& path, Interruption* interruption, CheckReach reach) {
  IdlePriority idle;
  if (reach == CheckReach::PagesThenTables) {
    TablesChecked result;
    result.status = check_db_pages_reporting(path, std::chrono::seconds(30), interruption);
    result.stopped = interruption != nullptr && interruption->stopped();
    if (result.status.kind != IntegrityStatus::Kind::Healthy || result.stopped) return result;
  }
  std::atomic<std::size_t> done{0}, total{0};
  return check_tables(path, interruption, done, total);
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
  return check_tables(path, interruption, done, total).status;
}

IntegrityStatus check_db_integrity(const fs::path& path) { return run_integrity_check(path, nullptr); }

std::expected<std::vector<std::string>, std::string> copy_tables(const fs::path& copy) {
  auto conn = open_copy(copy);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND rootpage > 0 ORDER BY name");
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> tables;
  sql::Rows rows(*st);
  for (const Statement& row : rows) tables.push_back(row.column_text(0));
  if (rows.error()) return std::unexpected(*rows.error());
  return tables;
}

IntegrityStatus check_copy_table(const fs::path& copy, const std::string& table, Interruption* interruption) {
  return run_check(copy, interruption, fmt::format("PRAGMA integrity_check({})", quoted_name(table)), Opening::Copy);
}

void distrust_library(const fs::path& db_path, const std::string& reason) {
  // The record no longer vouches for the library; the copies it names may still stand in.
  forget_recorded_library(db_path);
  const fs::path mark = check_failed_path_for(db_path);
  auto written = platform::replace_file_durably(mark, temp_name_for(mark), reason + "\n",
                                                fs::perms::owner_read | fs::perms::owner_write);
  if (!written) log::out("[DB Check] ⚠️ Could not mark the library for a full check: {}", written.error().message);
  log::out(
      "[DB Check] ⚠️ {}: the clean-stop record is no longer trusted, and the next start checks the library in full",
      reason);
}

}  // namespace orlix::db
