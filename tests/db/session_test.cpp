// One session of the library from its start to its stop: the lock that keeps a second process
// off it, the start-up clean-up that a stop cuts short, the stop's copy pending its check, and
// the full check's progress.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <mutex>
#include <optional>
#include <thread>

#include "db/changes.hpp"
#include "db/clean_stop.hpp"
#include "db/copies.hpp"
#include "db/copy_stamp.hpp"
#include "db/file.hpp"
#include "db/janitor.hpp"
#include "db/library_lock.hpp"
#include "db/startup.hpp"
#include "db/stop_progress.hpp"
#include "db/file_identity.hpp"
#include "platform/file_ops.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"
#include "thread_io.hpp"
#include "util/log.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Every test of the binary starts as a process does: a stop asked to hurry by one test (or by a
// start in it) would skip the checks of every later one, and of the sessions they fork.
class FreshStopProgress : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { db::reset_stop_progress_for_tests(); }
};
const bool kFreshStopProgress = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshStopProgress);
  return true;
}();

const std::string kCheckSkipped =
    "[DB Check] ✅ Database unchanged since its full check at the last clean stop, full check skipped\n";

// Standard output (the descriptor) read line by line while the object lives, so that a test can
// wait for a line the program prints from another thread, rather than for a time.
class OutputLines {
 public:
  OutputLines() {
    std::fflush(stdout);
    EXPECT_EQ(::pipe(fds_), 0);
    saved_ = ::dup(1);
    ::dup2(fds_[1], 1);
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(n));
        cv_.notify_all();
      }
    });
  }
  ~OutputLines() { finish(); }

  // Waits (at most a minute, a bound for a hung test, not a timing) until `part` was printed.
  bool wait_for(const std::string& part) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return text_.find(part) != std::string::npos; });
  }

  // Everything printed; standard output is back where it was.
  std::string finish() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_, 1);
      ::close(saved_);
      saved_ = -1;
      ::close(fds_[1]);
      reader_.join();
      ::close(fds_[0]);
    }
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  // Guards text_.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string text_;
};

fs::path make_sample_library() {
  const fs::path path = *db::get_db_path();
  db::Connection conn = test::quiet_migrated(path);
  sample::insert_sample_rows(conn);
  return path;
}

// A library of 3,000 assets, large enough for a slowed check to be caught in its middle; with
// `pending`, a stop's copy waits beside it for its check.
enum class PendingCopy { None, Written };
fs::path make_larger_library(PendingCopy pending) {
  const fs::path db_path = make_sample_library();
  {
    db::Connection conn = test::open_db(db_path);
    sample::insert_bulk_assets(conn, 3000);
  }
  if (pending == PendingCopy::Written) {
    test::QuietStdout quiet;
    EXPECT_TRUE(db::write_stop_copy(db_path));
  }
  return db_path;
}

db::LibraryAtStart start_check(std::string* out = nullptr) {
  db::LibraryAtStart at_start;
  testing::internal::CaptureStdout();
  auto r = db::check_and_restore_db(*db::get_db_path(), at_start);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r && *r != db::LibraryOutcome::New) << printed;
  if (out != nullptr) *out = printed;
  return at_start;
}

// A stop's copy, checked and made the backup: its bytes.
std::string checked_backup(const fs::path& db_path) {
  test::QuietStdout quiet;
  EXPECT_TRUE(db::write_stop_copy(*db::get_db_path()));
  EXPECT_EQ(db::check_pending_backup(*db::get_db_path()), db::PendingBackup::Promoted);
  return test::read_file(db::backup_path_for(db_path));
}

// A library with one project whose name is easy to find in the file's bytes.
fs::path make_library_with_marker() {
  const fs::path path = make_sample_library();
  db::Connection conn = test::open_db(path);
  sample::exec(conn,
               "INSERT INTO projects (name, path, uuid) VALUES ('MarkerProjectName', '/p/Marker.uproject', 'u-1')");
  return path;
}

std::string project_names(const fs::path& db_path) {
  db::Connection conn = test::open_db(db_path);
  return test::value(conn, "SELECT group_concat(name) FROM projects");
}

}  // namespace

TEST(LibrarySession, AStopDuringTheStartupCleanupRecordsACleanStopAndTheNextStartSkipsTheFullCheck) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  OutputLines output;
  db::StartedLibrary started = db::start_database({}, {.cleanup_delay = std::chrono::seconds(2)});
  // Another writer holds the write lock, so the clean-up is caught in the middle of its run.
  db::Connection blocker = test::open_db(db_path);
  ASSERT_TRUE(blocker.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(output.wait_for("[DB Janitor] 🧹 Starting database cleanup...\n"));
  started.session->stop_upkeep();
  ASSERT_TRUE(blocker.exec("ROLLBACK"));
  blocker.close();
  auto stopped = started.session->back_up_at_stop();
  started = {};
  const std::string out = output.finish();
  ASSERT_TRUE(stopped) << stopped.error() << out;
  EXPECT_NE(out.find("[Orlix] ⏸️ Startup cleanup stopped before it finished; it runs again at the next start\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Database is clean"), std::string::npos) << out;
  ASSERT_TRUE(db::read_copy_stamp(db::pending_backup_path_for(db_path))) << out;

  std::string next;
  const db::LibraryAtStart at_start = start_check(&next);
  EXPECT_EQ(next, kCheckSkipped);
  // The clean-up did not finish: the next one goes over the whole library again.
  EXPECT_TRUE(at_start.unchanged_since_clean_stop);
  EXPECT_FALSE(at_start.janitor_clean);
}

TEST(LibrarySession, AFinishedCleanupLetsTheNextStartLookOnlyAtWhatChanged) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  // One session: its clean-up's scope; the upkeep finishes or is cut short, then the stop.
  const auto session = [&](bool finish) {
    test::QuietStdout quiet;
    // Cut short before it begins: the stop comes within the clean-up's wait.
    const auto delay = finish ? std::chrono::milliseconds(0) : std::chrono::milliseconds(std::chrono::hours(1));
    auto started = db::start_database({}, {.cleanup_delay = delay});
    const db::JanitorScope scope = started.session->cleanup_scope();
    if (finish) started.session->finish_upkeep();
    EXPECT_TRUE(started.session->back_up_at_stop());
    return scope;
  };
  // What the newest copy's stamp says of the clean-up.
  const auto newest_clean = [&] {
    const auto copies = db::copies_newest_first(db_path);
    return !copies.empty() && copies.front().stamp && copies.front().stamp->janitor_clean;
  };
  EXPECT_EQ(session(true), db::JanitorScope::Whole);
  EXPECT_TRUE(newest_clean());
  // Cut short, the run over what changed loses nothing: the next one finds it again.
  EXPECT_EQ(session(false), db::JanitorScope::Changes);
  EXPECT_TRUE(newest_clean());
  EXPECT_EQ(session(true), db::JanitorScope::Changes);
  // A change by another program: the whole library again.
  {
    db::Connection conn = test::open_db(db_path);
    sample::exec(conn, "UPDATE projects SET name = 'Elsewhere'");
  }
  EXPECT_EQ(session(false), db::JanitorScope::Whole);
  EXPECT_FALSE(newest_clean());
}

// A start that cannot trust the last clean-up goes over the whole library. Finding it sound, the
// session changed nothing and its stop copies nothing; mending it, the session changed the library
// and its stop copies the repair, which the next start trusts.
TEST(LibrarySession, AWholeCleanupIsAChangeWorthACopyOnlyWhenItMendedSomething) {
  struct Case {
    std::string name;
    std::string damage;  // written in the session before, whose clean-up a stop cuts short
    std::string probe;   // read in the copy, and what it answers once mended
    std::string mended;
  };
  const Case cases[] = {
      {"a sound library", "", "", ""},
      {"a missing search row", "DELETE FROM assets_fts WHERE rowid = 2",
       "SELECT COUNT(*) FROM assets_fts WHERE rowid = 2", "i:1"},
      {"a count off", "UPDATE asset_type_counts SET assets = assets + 5 WHERE asset_type = 'StaticMesh'",
       "SELECT assets FROM asset_type_counts WHERE asset_type = 'StaticMesh'", "i:2"},
  };
  struct Session {
    db::JanitorScope scope;
    db::CommittedWrites written;
    std::string out;
  };
  const auto session = [](bool finish, const std::string& write) {
    OutputLines output;
    const auto delay = finish ? std::chrono::milliseconds(0) : std::chrono::milliseconds(std::chrono::hours(1));
    auto started = db::start_database({}, {.cleanup_delay = delay});
    Session s{started.session->cleanup_scope(), {}, {}};
    if (!write.empty()) {
      auto conn = started.pool->get();
      EXPECT_TRUE(conn && (*conn)->exec(write));
    }
    if (finish) started.session->finish_upkeep();
    s.written = started.session->written_since_start().value_or(db::CommittedWrites{.changes = 99});
    EXPECT_TRUE(started.session->back_up_at_stop());
    started = {};
    s.out = output.finish();
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path db_path = make_sample_library();
    {
      // What the sample's rows left for a clean-up (their package sizes) is done before the first copy.
      db::Connection conn = test::open_db(db_path);
      test::QuietStdout quiet;
      ASSERT_TRUE(db::run_db_janitor(conn));
    }
    // The newest copy, wherever its check put it (a pending copy that passed is the backup).
    const auto newest = [&] {
      const auto copies = db::copies_newest_first(db_path);
      EXPECT_FALSE(copies.empty());
      return copies.empty() ? db::FoundCopy{} : copies.front();
    };
    const Session cut = session(false, c.damage);
    ASSERT_NE(cut.out.find("[DB Backup] ✅ Backup created: "), std::string::npos) << cut.out;
    const db::FoundCopy first = newest();
    ASSERT_TRUE(first.stamp);
    ASSERT_FALSE(first.stamp->janitor_clean);

    const Session whole = session(true, "");
    EXPECT_EQ(whole.scope, db::JanitorScope::Whole);
    ASSERT_NE(whole.out.find("[DB Janitor] 🧹 Starting database cleanup...\n"), std::string::npos) << whole.out;
    const db::FoundCopy second = newest();
    ASSERT_TRUE(second.stamp);
    if (c.damage.empty()) {
      EXPECT_EQ(whole.written.changes, 0u) << whole.out;
      EXPECT_NE(whole.out.find("[DB Backup] ✅ Backup is current: the library is unchanged since its newest copy\n"),
                std::string::npos)
          << whole.out;
      EXPECT_EQ(whole.out.find("Backup created"), std::string::npos) << whole.out;
      EXPECT_EQ(second.stamp->generation, first.stamp->generation);
      // The copy still says the clean-up never ran; the stop's record says it covered this very
      // file, so the next start looks only at what changed, and a change by another program
      // (which the record then no longer matches) sends the one after over the whole library.
      EXPECT_FALSE(second.stamp->janitor_clean);
      EXPECT_NE(whole.out.find("[DB Janitor] 📝 The whole clean-up found the library as its last stop left it"),
                std::string::npos)
          << whole.out;
      EXPECT_EQ(session(true, "").scope, db::JanitorScope::Changes);
      {
        db::Connection conn = test::open_db(db_path);
        sample::exec(conn, "UPDATE projects SET name = 'Elsewhere'");
      }
      EXPECT_EQ(session(false, "").scope, db::JanitorScope::Whole);
      continue;
    }
    EXPECT_GT(whole.written.changes, 0u) << whole.out;
    EXPECT_NE(whole.out.find("[DB Backup] ✅ Backup created: "), std::string::npos) << whole.out;
    EXPECT_EQ(second.stamp->generation, first.stamp->generation + 1);
    EXPECT_TRUE(second.stamp->janitor_clean);
    {
      db::Connection copy = test::open_db(second.path);
      EXPECT_EQ(test::value(copy, c.probe), c.mended);
    }
    // The copy vouches for the clean-up: the next start looks only at what changed.
    EXPECT_EQ(session(true, "").scope, db::JanitorScope::Changes);
  }
}

TEST(CommittedWrites, EachCommitToTheLibraryIsAChangeBookkeepingOrNothing) {
  struct Case {
    std::string name;
    std::string setup, sql;
    bool seen;  // in a Bookkeeping guard
    db::CommittedWrites expected;
  };
  const Case cases[] = {
      {"a row written", "", "UPDATE projects SET name = 'Renamed'", false, {1, 0}},
      {"what the program saw", "", "UPDATE projects SET last_validated_at = 7", true, {0, 1}},
      {"a temporary table only", "", "CREATE TEMP TABLE t(x); INSERT INTO t VALUES (1)", false, {0, 0}},
      {"a read", "", "SELECT count(*) FROM projects", false, {0, 0}},
      {"a clean-up that found nothing", "", "DELETE FROM projects WHERE id < 0", false, {0, 0}},
      {"a transaction that wrote nothing", "", "BEGIN IMMEDIATE; COMMIT", false, {0, 0}},
      {"a table emptied whole in a transaction (SQLite tells no row)",
       "INSERT INTO system_flags VALUES ('a')",
       "BEGIN; DELETE FROM system_flags; COMMIT",
       false,
       {1, 0}},
      {"a table emptied whole, then a commit without rows",
       "INSERT INTO system_flags VALUES ('a')",
       "DELETE FROM system_flags; BEGIN IMMEDIATE; DELETE FROM projects WHERE id < 0; COMMIT",
       false,
       {1, 0}},
      {"a change in a transaction of several statements",
       "",
       "BEGIN; UPDATE projects SET last_validated_at = 8; UPDATE projects SET name = 'Other'; COMMIT",
       false,
       {1, 0}},
      {"a change rolled back", "", "BEGIN; UPDATE projects SET name = 'Gone'; ROLLBACK", false, {0, 0}},
      // SQLite counts the search index's rows but tells none: they are the change's own, and a
      // commit after it that wrote nothing (a clean-up that found nothing) is no second change.
      {"an asset renamed, then a commit without rows",
       "",
       "UPDATE assets SET name = name || 'x'\nBEGIN IMMEDIATE; DELETE FROM projects WHERE id < 0; COMMIT",
       false,
       {1, 0}},
      {"an asset renamed in a transaction, then a commit without rows",
       "",
       "BEGIN; UPDATE assets SET name = name || 'x'; COMMIT; BEGIN IMMEDIATE; DELETE FROM projects WHERE id < 0; "
       "COMMIT",
       false,
       {1, 0}},
      {"what the program saw of the assets, then a commit without rows",
       "",
       "UPDATE assets SET name = name || 'x'\nBEGIN IMMEDIATE; DELETE FROM projects WHERE id < 0; COMMIT",
       true,
       {0, 1}},
      {"a table emptied whole and rolled back, then a commit without rows",
       "INSERT INTO system_flags VALUES ('a')",
       "BEGIN; DELETE FROM system_flags; ROLLBACK; BEGIN IMMEDIATE; DELETE FROM projects WHERE id < 0; COMMIT",
       false,
       {0, 0}},
      {"a row of a temporary table, then a commit without rows",
       "",
       "CREATE TEMP TABLE t(x); INSERT INTO t VALUES (1); BEGIN IMMEDIATE; DELETE FROM projects WHERE id < 0; COMMIT",
       false,
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path db_path = make_library_with_marker();
    db::Connection conn = test::open_db(db_path);
    if (!c.setup.empty()) {
      ASSERT_TRUE(conn.exec(c.setup));
    }
    struct stat st {};
    ASSERT_EQ(::stat(db_path.c_str(), &st), 0);
    const db::CommittedWrites before = db::committed_to(st.st_dev, st.st_ino);
    {
      std::optional<db::Bookkeeping> seen;
      if (c.seen) seen.emplace();
      // One call of the connection per line.
      std::istringstream lines(c.sql);
      for (std::string line; std::getline(lines, line);) ASSERT_TRUE(conn.exec(line)) << line;
    }
    const db::CommittedWrites after = db::committed_to(st.st_dev, st.st_ino);
    EXPECT_EQ(after.changes - before.changes, c.expected.changes);
    EXPECT_EQ(after.bookkeeping - before.bookkeeping, c.expected.bookkeeping);
  }
}

TEST(LibrarySession, BookkeepingIsNoReasonForACopyAndTheNextStartKnowsTheLibraryUnchangedWithoutReadingIt) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_library_with_marker();
  const fs::path pending = db::pending_backup_path_for(db_path);
  // One session: its start's line and its stop's lines, with `write` run on one of its connections.
  struct Session {
    std::string start, stop;
    db::LibraryAtStart at_start;
  };
  const auto session = [&](const std::function<void(db::Connection&)>& write) {
    OutputLines output;
    auto started = db::start_database({}, {.cleanup_delay = std::chrono::hours(1)});
    Session s;
    s.at_start = started.session->at_start();
    {
      auto conn = started.pool->get();
      EXPECT_TRUE(conn);
      if (conn && write) write(**conn);
    }
    const std::string before_stop = output.finish();
    OutputLines stop_output;
    EXPECT_TRUE(started.session->back_up_at_stop());
    started = {};
    s.stop = stop_output.finish();
    const auto line = before_stop.find("[DB Check] ✅ Database");
    s.start = line == std::string::npos ? before_stop
                                        : before_stop.substr(line, before_stop.find('\n', line) - line + 1);
    return s;
  };
  const auto bookkeeping = [](db::Connection& c) {
    const db::Bookkeeping seen;
    sample::exec(c, "UPDATE projects SET last_validated_at = 12345");
  };
  const auto change = [](db::Connection& c) { sample::exec(c, "UPDATE projects SET name = 'Renamed'"); };
  const auto copy_time = [&] { return fs::last_write_time(pending); };
  const std::string current_after_bookkeeping =
      "[DB Backup] ✅ Backup is current: this session changed nothing in the library but what the program saw\n";

  // The first session copies the library (no copy yet).
  EXPECT_NE(session(nullptr).stop.find("[DB Backup] ✅ Backup created: "), std::string::npos);
  const auto first = db::read_copy_stamp(pending);
  ASSERT_TRUE(first);
  const auto first_time = copy_time();

  // A session that writes only what the program saw: no copy, and its start needed no read.
  Session seen = session(bookkeeping);
  EXPECT_EQ(seen.start, kCheckSkipped);
  EXPECT_TRUE(seen.at_start.pages_as_copy);
  EXPECT_NE(seen.stop.find(current_after_bookkeeping), std::string::npos) << seen.stop;
  EXPECT_EQ(seen.stop.find("Backup created"), std::string::npos) << seen.stop;
  EXPECT_EQ(copy_time(), first_time);
  // The library's pages now differ from the copy's, which a read of the file would find: the
  // start knows it unchanged by the stop's record.
  EXPECT_FALSE(db::library_is_copy(db_path, *first));
  Session after_seen = session(nullptr);
  EXPECT_EQ(after_seen.start, kCheckSkipped);
  EXPECT_FALSE(after_seen.at_start.pages_as_copy);
  EXPECT_NE(after_seen.stop.find("[DB Backup] ✅ Backup is current: the library is unchanged since its newest copy\n"),
            std::string::npos)
      << after_seen.stop;
  EXPECT_EQ(copy_time(), first_time);

  // A change: the stop copies it under a newer generation, and the bookkeeping with it.
  Session changed = session(change);
  EXPECT_EQ(changed.start, kCheckSkipped);
  EXPECT_NE(changed.stop.find("[DB Backup] ✅ Backup created: "), std::string::npos) << changed.stop;
  const auto second = db::read_copy_stamp(pending);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->generation, first->generation + 1);
  {
    db::Connection copy = test::open_db(pending);
    EXPECT_EQ(
        test::value(copy, "SELECT group_concat(name || ':' || last_validated_at) FROM projects WHERE uuid = 'u-1'"),
        "t:Renamed:12345");
  }
}

namespace {

// A file's inode, size and times, or nothing when it is not there.
std::string file_state(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "none";
  return fmt::format("{} {} {}.{} {}.{}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

// Another tool changes a byte of the marker project's name in the library and puts its
// modification time back.
void edit_marker_keeping_mtime(const fs::path& db) {
  struct stat st {};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  const std::string bytes = test::read_file(db);
  const auto at = bytes.find("MarkerProjectName");
  ASSERT_NE(at, std::string::npos);
  const int fd = ::open(db.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "MarkerProjectNamf", 17, static_cast<off_t>(at)), 17);
  ::close(fd);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, db.c_str(), times, 0), 0);
}

}  // namespace

TEST(LibrarySession, BookkeepingFoldedWhileTheSessionRunsLeavesItsStopNothingToReadOrWrite) {
  const auto bookkeeping = [](db::Connection& c) {
    const db::Bookkeeping seen;
    sample::exec(c, "UPDATE projects SET last_validated_at = last_validated_at + 1");
  };
  const auto change = [](db::Connection& c) { sample::exec(c, "UPDATE projects SET name = 'Renamed'"); };
  // Four bytes of a row changed by another tool after the fold, the modification time put back.
  const auto edit_bytes = edit_marker_keeping_mtime;
  const std::string saw = "[DB Backup] ✅ Backup is current: this session changed nothing in the library but what the "
                          "program saw\n";
  const std::string unchanged = "[DB Backup] ✅ Backup is current: the library is unchanged since its newest copy\n";
  const std::string created = "[DB Backup] ✅ Backup created: ";
  struct Case {
    std::string name;
    std::function<void(db::Connection&)> before_fold;
    bool folds;
    std::function<void(db::Connection&)> after_fold;
    std::function<void(const fs::path&)> outside;  // another tool, after the fold
    bool untouched;                                // the stop reads and writes nothing
    std::string stop_line;
    bool pages_as_copy_next;  // the next start finds the pages the newest copy's
  };
  const Case cases[] = {
      {"bookkeeping, folded", bookkeeping, true, nullptr, nullptr, true, saw, false},
      {"nothing written: the start's record holds", nullptr, true, nullptr, nullptr, true, unchanged, true},
      {"bookkeeping after the fold", bookkeeping, true, bookkeeping, nullptr, false, saw, false},
      {"a change after the fold", bookkeeping, true, change, nullptr, false, created, true},
      {"a change before: nothing is folded", change, false, nullptr, nullptr, false, created, true},
      // The file's times differ from the record's: the stop decides as it did before the fold.
      {"the file's bytes changed by another tool after the fold", bookkeeping, true, nullptr, edit_bytes, false, saw,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path db_path = make_library_with_marker();
    {
      // Its whole clean-up done, the next one looks only at what changed (and finds nothing).
      test::QuietStdout quiet;
      auto first = db::start_database({}, {.cleanup_delay = std::chrono::milliseconds(0)});
      first.session->finish_upkeep();
      ASSERT_TRUE(first.session->back_up_at_stop());
    }
    const fs::path pending = db::pending_backup_path_for(db_path);
    const fs::path backup = db::backup_path_for(db_path);
    OutputLines output;
    // The lock's own looks stay out of it: the test folds when it means to. The upkeep ends first
    // (the pages read against the copy, which a fold waits for; the copy checked and promoted).
    auto started = db::start_database(
        {}, {.cleanup_delay = std::chrono::milliseconds(0), .lock_watch = std::chrono::hours(1)});
    ASSERT_TRUE(started.session->at_start().unchanged_since_clean_stop);
    started.session->finish_upkeep();
    const std::string copies_before = file_state(pending) + "|" + file_state(backup);
    bool folded = false, recorded = false, at_rest = false;
    {
      auto conn = started.pool->get();
      ASSERT_TRUE(conn);
      if (c.before_fold) c.before_fold(**conn);
      // (Checked after the output is back.)
      folded = started.session->fold_bookkeeping();
      recorded = started.session->recorded_as_written();
      if (c.folds) {
        // The file is at rest as recorded: its log folded whole.
        at_rest = db::log_is_empty(db_path) && db::read_stop_record(db_path) &&
                  db::read_stop_record(db_path)->file == db::identify_file(db_path, db::Identify::FileOnly);
      }
      if (c.after_fold) c.after_fold(**conn);
    }
    if (c.outside) c.outside(db_path);
    started.session->announce_stop();
    const std::string before = file_state(db_path) + "|" + file_state(db::last_stop_path_for(db_path)) + "|" +
                               test::read_file(db::lock_path_for(db_path));
    const test::ThreadIo io_before = test::thread_io();
    const std::uint64_t lines_before = log::bytes_on_this_thread();
    const auto stopped = started.session->back_up_at_stop();
    started = {};
    const test::ThreadIo io_after = test::thread_io();
    const auto lines = static_cast<long long>(log::bytes_on_this_thread() - lines_before);
    const std::string after = file_state(db_path) + "|" + file_state(db::last_stop_path_for(db_path)) + "|" +
                              test::read_file(db::lock_path_for(db_path));
    const std::string out = output.finish();
    ASSERT_TRUE(stopped) << stopped.error() << out;
    EXPECT_EQ(folded, c.folds) << out;
    EXPECT_EQ(recorded, c.folds) << out;
    EXPECT_EQ(at_rest, c.folds) << out;
    EXPECT_NE(out.find(c.stop_line), std::string::npos) << out;
    if (c.untouched) {
      // No connection, no page, no record, no words in the lock file: only the stop's line.
      EXPECT_EQ(io_after.read - io_before.read - io_before.cost, 0);
      EXPECT_EQ(io_after.written - io_before.written - lines, 0);
      EXPECT_EQ(after, before);
      EXPECT_EQ(file_state(pending) + "|" + file_state(backup), copies_before);
    } else {
      EXPECT_NE(after, before);
    }
    if (c.outside) continue;
    // The next start knows what the library is without reading it.
    std::string next;
    const db::LibraryAtStart at_start = start_check(&next);
    EXPECT_EQ(next, kCheckSkipped);
    EXPECT_EQ(at_start.pages_as_copy, c.pages_as_copy_next);
    if (c.stop_line == created) {
      db::Connection copy = test::open_db(pending);
      EXPECT_EQ(test::value(copy, "SELECT name FROM projects WHERE uuid = 'u-1'"), "t:Renamed");
    }
  }
}

TEST(LibrarySession, ALibraryChangedInPlaceWhileStoppedIsNeverTakenForUnchanged) {
  // Another tool edits the library between two sessions; the generation stays as the last stop
  // left it. Each way of it: the next start reads the library, and its stop copies what it holds.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> edit;
  };
  const Case cases[] = {
      {"through SQLite",
       [](const fs::path& db) {
         db::Connection conn = test::open_db(db);
         sample::exec(conn, "UPDATE projects SET name = 'Elsewhere'");
       }},
      {"its bytes, the modification time put back", edit_marker_keeping_mtime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path db_path = make_library_with_marker();
    {
      test::QuietStdout quiet;
      auto started = db::start_database({}, {.cleanup_delay = std::chrono::hours(1)});
      ASSERT_TRUE(started.session->back_up_at_stop());
    }
    ASSERT_TRUE(db::read_stop_record(db_path));
    c.edit(db_path);
    std::string out;
    const db::LibraryAtStart at_start = start_check(&out);
    EXPECT_NE(out, kCheckSkipped);
    EXPECT_FALSE(at_start.unchanged_since_clean_stop) << out;
    // The next stop copies what the library holds now.
    OutputLines output;
    auto started = db::start_database({}, {.cleanup_delay = std::chrono::hours(1)});
    ASSERT_TRUE(started.session->back_up_at_stop());
    started = {};
    const std::string stop = output.finish();
    EXPECT_NE(stop.find("[DB Backup] ✅ Backup created: "), std::string::npos) << stop;
  }
}

TEST(LibrarySession, PagesTheStopsRecordVouchesForAreReadAgainstTheCopyInTheBackground) {
  // The start takes the record's word; the session reads the pages against the newest copy's
  // checksum at the lowest priority. A record made to match a library edited after its stop (by
  // a tool that wrote the record too, or damage that kept the file's times) closes the library.
  for (const bool forged : {false, true}) {
    SCOPED_TRACE(forged ? "the record made to match an edited library" : "the library as its stop left it");
    test::TempLocalAppData lad;
    const fs::path db_path = make_library_with_marker();
    {
      test::QuietStdout quiet;
      auto started = db::start_database({}, {.cleanup_delay = std::chrono::hours(1)});
      ASSERT_TRUE(started.session->back_up_at_stop());
    }
    if (forged) {
      {
        db::Connection conn = test::open_db(db_path);
        sample::exec(conn, "UPDATE projects SET name = 'Elsewhere'");
      }
      const auto record = db::read_stop_record(db_path);
      ASSERT_TRUE(record);
      struct stat st {};
      ASSERT_EQ(::stat(db_path.c_str(), &st), 0);
      std::ofstream(db::last_stop_path_for(db_path), std::ios::trunc)
          << fmt::format("orlix-last-stop 1 {} {} {} {} {} {} {} 1\n", record->stamp.generation, record->stamp.session,
                         st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                         st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
    }
    OutputLines output;
    auto started = db::start_database({}, {.cleanup_delay = std::chrono::milliseconds(0)});
    EXPECT_TRUE(started.session->at_start().unchanged_since_clean_stop);
    const std::string verdict = forged ? "[DB Check] ❌ The library is not what its last stop left: its pages differ "
                                         "from its newest copy although the file's times say nothing wrote it since "
                                         "the last stop. Nothing more is written to it; the next start checks it in "
                                         "full\n"
                                       : "[DB Check] ✅ The library's pages match its newest copy (read in ";
    ASSERT_TRUE(output.wait_for(verdict)) << output.finish();
    started.session->finish_upkeep();
    EXPECT_EQ(started.session->found_damaged(), forged);
    if (forged) {
      // Every later write is refused, and the stop copies nothing.
      auto conn = started.pool->get();
      ASSERT_TRUE(conn);
      EXPECT_FALSE((*conn)->exec("UPDATE projects SET name = 'Lost'"));
      EXPECT_FALSE(started.session->back_up_at_stop());
      EXPECT_TRUE(fs::exists(db::check_failed_path_for(db_path)));
    } else {
      EXPECT_TRUE(started.session->back_up_at_stop());
    }
    started = {};
    output.finish();
    if (forged) {
      // The next start checks the library in full.
      std::string out;
      start_check(&out);
      EXPECT_NE(out.find("An earlier check failed"), std::string::npos) << out;
    }
  }
}

// Waits until the session's upkeep stands at `stage` (a bound for a hung test, not a timing).
bool upkeep_reaches(const db::LibrarySession& session, db::UpkeepStage stage) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (session.upkeep_stage() != stage) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(LibrarySession, TheBackgroundChecksWaitForTheFirstPageOrBeginAtTheBound) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  test::TempLocalAppData lad;
  make_library_with_marker();
  const auto clean_stop = [] {
    test::QuietStdout quiet;
    auto started = db::start_database({}, {.cleanup_delay = hours(1)});
    ASSERT_TRUE(started.session->back_up_at_stop());
  };
  clean_stop();
  const std::string answered = "test: the first page is answered\n";
  const std::string pages_read = "[DB Check] ✅ The library's pages match its newest copy (read in ";
  const std::string janitor = "[DB Janitor]";
  const std::string no_page = "asked for no first page within";
  {
    SCOPED_TRACE("a page that asks: the pages' read and the clean-up follow its answer, in their order");
    OutputLines output;
    auto started = db::start_database({}, {.cleanup_delay = milliseconds(0), .first_page_wait = hours(1)});
    ASSERT_TRUE(started.session->at_start().pages_to_verify);
    ASSERT_TRUE(upkeep_reaches(*started.session, db::UpkeepStage::AwaitingFirstPage));
    EXPECT_FALSE(started.session->cleanup_time());
    log::out("test: the first page is answered");
    std::fflush(stdout);
    started.session->first_page_answered();
    started.session->first_page_answered();  // every later answer says it again
    started.session->finish_upkeep();
    EXPECT_TRUE(started.session->cleanup_time());
    EXPECT_EQ(started.session->upkeep_stage(), db::UpkeepStage::Begun);
    EXPECT_TRUE(started.session->back_up_at_stop());
    started = {};
    const std::string out = output.finish();
    const auto at_answer = out.find(answered);
    ASSERT_NE(at_answer, std::string::npos) << out;
    EXPECT_GT(out.find(pages_read), at_answer) << out;
    EXPECT_NE(out.find(pages_read), std::string::npos) << out;
    EXPECT_GT(out.find(janitor), out.find(pages_read)) << out;
    EXPECT_EQ(out.find(janitor, 0), out.find(janitor, at_answer)) << out;
    EXPECT_EQ(out.find(no_page), std::string::npos) << out;
  }
  {
    SCOPED_TRACE("no page ever asks: the checks begin at the bound");
    OutputLines output;
    auto started = db::start_database({}, {.cleanup_delay = milliseconds(0), .first_page_wait = milliseconds(50)});
    started.session->finish_upkeep();
    EXPECT_TRUE(started.session->cleanup_time());
    EXPECT_TRUE(started.session->back_up_at_stop());
    started = {};
    EXPECT_NE(output.finish().find(no_page), std::string::npos);
  }
  {
    SCOPED_TRACE("the page answered before the upkeep waits: the delay alone holds it back");
    OutputLines output;
    auto started = db::start_database({}, {.cleanup_delay = milliseconds(100), .first_page_wait = hours(1)});
    started.session->first_page_answered();
    started.session->finish_upkeep();
    EXPECT_TRUE(started.session->cleanup_time());
    EXPECT_TRUE(started.session->back_up_at_stop());
    started = {};
    EXPECT_EQ(output.finish().find(no_page), std::string::npos);
  }
  {
    SCOPED_TRACE("a stop while the upkeep waits for the page ends it at once, and nothing ran");
    test::QuietStdout quiet;
    auto started = db::start_database({}, {.cleanup_delay = milliseconds(0), .first_page_wait = hours(1)});
    ASSERT_TRUE(upkeep_reaches(*started.session, db::UpkeepStage::AwaitingFirstPage));
    started.session->stop_upkeep();
    EXPECT_FALSE(started.session->cleanup_time());
    EXPECT_EQ(started.session->upkeep_stage(), db::UpkeepStage::AwaitingFirstPage);
    EXPECT_TRUE(started.session->back_up_at_stop());
  }
}

TEST(LibrarySession, TheCheckAfterACrashRebuildsAnIndexThatDisagreesOrClosesTheLibraryAndSaysSo) {
  struct Case {
    const char* name;
    const char* index_sql;  // what the index `idx_projects_last_seen` is told it covers
    std::vector<std::string> notices;
    bool closed;
  };
  const Case cases[] = {
      {"an index whose entries no longer match",
       "CREATE INDEX idx_projects_last_seen ON projects(uuid)",
       {"checking", "repaired"},
       false},
      // A rebuild cannot mend a unique index over values that repeat: the table is damaged.
      {"a unique index over repeated values",
       "CREATE UNIQUE INDEX idx_projects_last_seen ON projects(engine_version)",
       {"checking", "damaged"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path db_path = make_sample_library();
    {
      db::Connection conn = test::open_db(db_path);
      sample::exec(conn, "UPDATE projects SET engine_version = '5.3'");
      sample::exec(conn, std::string("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = '") + c.index_sql +
                             "' WHERE name = 'idx_projects_last_seen'");
    }
    // Guards notices.
    std::mutex mutex;
    std::vector<db::CheckNotice> notices;
    OutputLines output;
    db::StartedLibrary started = db::start_database(
        {}, {.cleanup_delay = std::chrono::milliseconds(0), .check_notice = [&](const db::CheckNotice& n) {
               std::lock_guard lock(mutex);
               notices.push_back(n);
             }});
    started.session->finish_upkeep();
    std::vector<std::string> states;
    for (const auto& n : notices) states.push_back(n.state);
    EXPECT_EQ(states, c.notices);
    EXPECT_EQ(started.session->checked_in_full(), !c.closed);
    auto conn = started.pool->get();
    ASSERT_TRUE(conn);
    auto wrote = (*conn)->exec("UPDATE projects SET name = 'After'");
    const std::string out = output.finish();
    EXPECT_EQ(wrote.has_value(), !c.closed) << out;
    if (c.closed) {
      EXPECT_NE(wrote.error().find("The library is damaged ("), std::string::npos) << wrote.error();
      EXPECT_NE(notices.back().text.find("restart Orlix View to restore it"), std::string::npos) << notices.back().text;
      EXPECT_TRUE(fs::exists(db_path.string() + ".check-failed")) << out;
      EXPECT_EQ(started.session->last_check_notice()->state, "damaged");
    } else {
      EXPECT_NE(
          out.find("[DB Check] 🔧 The index idx_projects_last_seen disagreed with its table projects and was rebuilt"),
          std::string::npos)
          << out;
    }
  }
}

TEST(JanitorOverChanges, RemovesEmptiedProjectCollectionsAndWritesNothingWhenThereIsNothing) {
  test::TempDir dir;
  db::Connection conn = test::quiet_migrated(dir / "orlix.db");
  sample::insert_sample_rows(conn);
  const auto run = [&] {
    testing::internal::CaptureStdout();
    auto r = db::run_db_janitor(conn, {.scope = db::JanitorScope::Changes});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r) << r.error();
    return std::pair{r.value_or(db::CleanupReport{}), out};
  };
  run();  // the sample's package sizes, marked when its rows went in, are written once
  ASSERT_TRUE(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  const auto before = db::identify_file(dir / "orlix.db", db::Identify::WithHeader);
  auto [report, out] = run();
  EXPECT_EQ(report, db::CleanupReport{});
  EXPECT_NE(out.find("[DB Janitor] ✅ Database is clean."), std::string::npos) << out;
  EXPECT_TRUE(db::log_is_empty(dir / "orlix.db"));
  EXPECT_EQ(db::identify_file(dir / "orlix.db", db::Identify::WithHeader), before);

  // A project tree emptied by the session: a root with an empty child with an empty child.
  sample::exec(conn,
               "INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) "
               "VALUES ('project-77', 'Root', NULL, 0, 'project', 0, 0, 0), ('pc-1', 'Child', 'project-77', 0, 'user', "
               "0, 0, 0), ('pc-2', 'Grandchild', 'pc-1', 0, 'user', 0, 0, 0), ('kept', 'Kept', NULL, 0, 'user', 0, 0, "
               "0)");
  std::tie(report, out) = run();
  EXPECT_EQ(report.orphaned_project_collections, 3u) << out;
  EXPECT_EQ(report.total, 3u);
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM collections WHERE id IN ('project-77', 'pc-1', 'pc-2')"), "i:0");
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM collections WHERE id = 'kept'"), "i:1");

  // A batch delete, as the asset pass runs it: the flag keeps the index's rows, whose ids are listed.
  sample::exec(conn, "BEGIN IMMEDIATE; INSERT INTO system_flags (name) VALUES ('batch_delete_active'); DELETE FROM "
                     "assets WHERE id IN (1, 2); DELETE FROM system_flags WHERE name = 'batch_delete_active'; COMMIT");
  ASSERT_EQ(test::value(conn, "SELECT group_concat(id) FROM fts_ghost_ids"), "t:1,2");
  ASSERT_EQ(test::value(conn, "SELECT COUNT(*) FROM assets_fts WHERE rowid IN (1, 2)"), "i:2");
  std::tie(report, out) = run();
  EXPECT_EQ(report.fts_ghosts, 2u) << out;
  EXPECT_NE(out.find("[DB Janitor] 👻 Removed 2 FTS ghost records\n"), std::string::npos) << out;
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM assets_fts WHERE rowid NOT IN (SELECT id FROM assets)"), "i:0");
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM fts_ghost_ids"), "i:0");
  // A plain delete keeps the index current and lists nothing.
  sample::exec(conn, "DELETE FROM assets WHERE id = 3");
  EXPECT_EQ(test::value(conn, "SELECT COUNT(*) FROM fts_ghost_ids"), "i:0");
}

TEST(LibraryLock, ASecondStartWaitsForTheStoppingProcessOrRefusesIt) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  const fs::path stopped_marker = lad.path() / "first-process-stopped";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t first = ::fork();
  if (first == 0) {
    // The earlier process, still stopping: it holds the lock, then writes its last file and ends.
    auto lock = db::LibraryLock::acquire(db_path, std::chrono::milliseconds(0));
    if (!lock) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    test::write_file(stopped_marker, "done");
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  testing::internal::CaptureStdout();
  auto refused = db::LibraryLock::acquire(db_path, std::chrono::milliseconds(0));
  auto waited = db::LibraryLock::acquire(db_path, std::chrono::minutes(1));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("Another Orlix View is still using the library {}: close it and start again",
                                         db_path.string()));
  ASSERT_TRUE(waited) << waited.error();
  // Never beside it: the lock came only once the first process had done its last write.
  EXPECT_TRUE(fs::exists(stopped_marker));
  EXPECT_EQ(out, "[Orlix] ⏳ Another Orlix View is still using the library, waiting for it to stop...\n");
  int status = 0;
  ::waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A cleaner removes the lock file of a running session: a second start still finds the library in
// use, and the first locks the lock's name again before its stop writes anything.
TEST(LibraryLock, ALockFileRemovedUnderARunningSessionKeepsASecondStartOff) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  const fs::path lock_path = db::lock_path_for(db_path);
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const auto child = [&](const fs::path& log, auto body) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::setvbuf(stdout, nullptr, _IONBF, 0);
      body();
      ::_exit(0);
    }
    return pid;
  };
  const auto exit_code = [](pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const fs::path first_log = lad.path() / "first.log";
  const pid_t first = child(first_log, [&] {
    // Its looks are left to the stop, so that the second start meets the name missing.
    db::StartedLibrary started = db::start_database(
        {}, {.cleanup_delay = std::chrono::hours(1), .lock_watch = std::chrono::hours(1)});
    (void)!::write(ready[1], "x", 1);
    char byte = 0;
    (void)!::read(go[0], &byte, 1);
    auto conn = started.pool->get();
    const bool wrote = conn && (*conn)->exec("UPDATE projects SET name = 'Kept'").has_value();
    conn = std::unexpected(std::string());
    std::printf("[test] write: %s\n", wrote ? "ok" : "refused");
    const auto stopped = started.session->back_up_at_stop();
    std::printf("[test] stop: %s\n", stopped ? "ok" : stopped.error().c_str());
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_TRUE(fs::remove(lock_path));

  for (const char* round : {"the lock file removed", "a new lock file in its place, unheld"}) {
    SCOPED_TRACE(round);
    const fs::path second_log = lad.path() / "second.log";
    const pid_t second = child(second_log, [] { db::start_database({}, {.lock_wait = std::chrono::milliseconds(0)}); });
    EXPECT_EQ(exit_code(second), 101);
    const std::string out = test::read_file(second_log);
    EXPECT_NE(out.find("Another Orlix View is still using the library"), std::string::npos) << out;
    EXPECT_EQ(out.find("Перевірка цілісності"), std::string::npos) << out;
  }

  ASSERT_EQ(::write(go[1], "x", 1), 1);
  EXPECT_EQ(exit_code(first), 0);
  const std::string out = test::read_file(first_log);
  EXPECT_NE(out.find("[test] write: ok"), std::string::npos) << out;
  EXPECT_NE(out.find("was removed or replaced while Orlix View was running; it is locked again"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[test] stop: ok"), std::string::npos) << out;
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  // Free again once the first has ended.
  EXPECT_TRUE(db::LibraryLock::acquire(db_path, std::chrono::milliseconds(0)));
}

// A window shows before the library opens: the start tells it each step, a wait for an earlier
// process among them, in order, and then the check's notices take over.
TEST(LibrarySession, TheStartTellsWhatItDoesUntilTheLibraryIsOpen) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t earlier = ::fork();
  if (earlier == 0) {
    // An earlier process still stopping: it holds the lock until it is told to end.
    auto lock = db::LibraryLock::acquire(db_path, std::chrono::milliseconds(0));
    if (!lock) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    char byte = 0;
    (void)!::read(go[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  std::vector<std::string> told;
  OutputLines output;
  db::StartedLibrary started = db::start_database(
      {}, {.cleanup_delay = std::chrono::hours(1), .start_notice = [&](const db::CheckNotice& n) {
             EXPECT_EQ(n.state, "opening");
             told.push_back(n.text);
             if (n.text.starts_with("Waiting for another Orlix View")) (void)!::write(go[1], "x", 1);
           }});
  output.finish();
  // Progress of the check may come between, as often as the machine is slow.
  std::erase_if(told, [](const std::string& t) { return t.starts_with("Checking the library's pages ("); });
  EXPECT_EQ(told, (std::vector<std::string>{
                      "Waiting for another Orlix View to finish with the library (it may still be saving its copy)",
                      "Checking the library", "Opening the library"}));
  int status = 0;
  ::waitpid(earlier, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST(LibraryLock, ALinkOrFifoAtTheLocksNameIsRefusedUnfollowed) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  const fs::path elsewhere = lad.path() / "elsewhere";
  fs::create_symlink(elsewhere, db::lock_path_for(db_path));
  auto link = db::LibraryLock::acquire(db_path, std::chrono::milliseconds(0));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), fmt::format("Cannot lock the library: the lock file {} is a symbolic link and is refused",
                                      db::lock_path_for(db_path).string()));
  EXPECT_FALSE(fs::exists(elsewhere));
  fs::remove(db::lock_path_for(db_path));
  ASSERT_EQ(::mkfifo(db::lock_path_for(db_path).c_str(), 0600), 0);
  auto fifo = db::LibraryLock::acquire(db_path, std::chrono::milliseconds(0));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "Cannot lock the library: the lock file is not a regular file");
}

TEST(LibraryLockDeathTest, AStartOnALibraryInUseEndsWithItsLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  auto held = db::LibraryLock::acquire(db_path, std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  EXPECT_EXIT(db::start_database({}, {.lock_wait = std::chrono::milliseconds(0)}), testing::ExitedWithCode(101),
              "Another Orlix View is still using the library");
}

TEST(PendingBackup, ADamagedOrUnstampedPendingCopyIsSetAsideAndNeverReplacesOrStandsInForTheBackup) {
  struct Case {
    std::string name;
    std::string pending_bytes;
    // The bytes carry a stamp of this program (their checksum matches); else none.
    bool stamped = true;
  };
  const Case cases[] = {
      {"stamped pages of garbage", ""},  // filled below from the library's first page
      {"pages of garbage without a stamp", "", false},
      {"an empty file", "", false},
      {"not a database", std::string(8192, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path db_path = make_sample_library();
    const std::string good = checked_backup(db_path);
    const fs::path backup = db::backup_path_for(db_path);
    const fs::path pending = db::pending_backup_path_for(db_path);
    std::string bytes = c.pending_bytes;
    if (c.name.starts_with("stamped pages") || c.name.starts_with("pages of garbage"))
      bytes = good.substr(0, 4096) + std::string(good.size() - 4096 - db::kCopyStampBytes, '\x5a');
    test::write_file(pending, bytes);
    if (c.stamped) {
      ASSERT_TRUE(db::stamp_file(pending, {.generation = 99, .session = 1}));
    }

    // A damaged library beside it: the restore takes a copy only after its full check.
    test::write_file(db_path, std::string(4096, 'z'));
    std::string out;
    start_check(&out);
    EXPECT_NE(out.find("[DB Check] ✅ Successfully restored from backup\n"), std::string::npos) << out;
    EXPECT_TRUE(test::read_file(db_path) == good.substr(0, good.size() - db::kCopyStampBytes));
    if (c.stamped) {
      // It failed its full check at the restore: it is set aside there, not checked again later.
      EXPECT_NE(out.find("[DB Restore] ❌ The pending backup is also damaged: "), std::string::npos) << out;
      EXPECT_NE(out.find("[DB Check] 📦 A copy that failed its full check kept as "), std::string::npos) << out;
    }

    testing::internal::CaptureStdout();
    EXPECT_EQ(db::check_pending_backup(*db::get_db_path()),
              c.stamped ? db::PendingBackup::None : db::PendingBackup::SetAside);
    out = testing::internal::GetCapturedStdout();
    if (!c.stamped) {
      EXPECT_NE(out.find("[DB Backup] ❌ orlix.db.backup.pending bears no stamp of this program"), std::string::npos)
          << out;
    }
    // The library restored from the backup is not marked for a full check by a copy that was
    // set aside before it took the library's place.
    EXPECT_FALSE(fs::exists(db_path.string() + ".check-failed")) << out;
    EXPECT_FALSE(fs::exists(pending));
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(db_path.parent_path()))
      kept = kept || entry.path().filename().string().starts_with("orlix.db.backup.pending.corrupt-");
    EXPECT_TRUE(kept) << out;
    EXPECT_TRUE(test::read_file(backup) == good);
  }
}

TEST(PendingBackup, ThePromotionIsOneRenameOfTheFlushedCopy) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  const std::string good = checked_backup(db_path);
  const fs::path backup = db::backup_path_for(db_path);
  const fs::path pending = db::pending_backup_path_for(db_path);
  {
    db::Connection conn = test::open_db(db_path);
    sample::exec(conn, "UPDATE projects SET name = 'Later'");
  }
  {
    test::QuietStdout quiet;
    ASSERT_TRUE(db::write_stop_copy(*db::get_db_path()));
  }
  // The copy was flushed before it took the pending name: its promotion is one rename, the same
  // file with nothing copied, and the backup it replaces stays until then.
  const std::string copy = test::read_file(pending);
  const auto copy_inode = fs::status(pending).type() == fs::file_type::regular
                              ? db::identify_file(pending, db::Identify::FileOnly)->inode
                              : 0;
  EXPECT_TRUE(test::read_file(backup) == good);
  testing::internal::CaptureStdout();
  EXPECT_EQ(db::check_pending_backup(*db::get_db_path()), db::PendingBackup::Promoted);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(test::read_file(backup) == copy) << out;
  EXPECT_EQ(db::identify_file(backup, db::Identify::FileOnly)->inode, copy_inode);
  EXPECT_FALSE(fs::exists(pending));
  for (const auto& entry : fs::directory_iterator(db_path.parent_path()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST(PendingBackup, ACrashWhileCopyingLeavesTheGoodBackupAndTheNextStartClearsTheUnfinishedCopy) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  const std::string good = checked_backup(db_path);
  const fs::path backup = db::backup_path_for(db_path);
  {
    db::Connection conn = test::open_db(db_path);
    sample::exec(conn, "UPDATE projects SET name = 'Later'");
  }
  // A stop killed in the middle of its copy: the copy's temporary file, half written, and no
  // pending copy or record of that stop.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const fs::path tmp = db::pending_backup_path_for(db_path).string() + fmt::format(".{}.tmp", ::getpid());
    test::write_file(tmp, test::read_file(db_path).substr(0, 4096));
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const fs::path unfinished = db::pending_backup_path_for(db_path).string() + fmt::format(".{}.tmp", pid);
  ASSERT_TRUE(fs::exists(unfinished));
  EXPECT_EQ(test::read_file(backup), good);

  OutputLines output;
  { db::StartedLibrary started = db::start_database({}, {.cleanup_delay = std::chrono::hours(1)}); }
  const std::string out = output.finish();
  EXPECT_FALSE(fs::exists(unfinished)) << out;
  EXPECT_NE(out.find("[DB Backup] 🧹 Removed an unfinished copy: " + unfinished.string() + "\n"), std::string::npos)
      << out;
  EXPECT_EQ(test::read_file(backup), good);
  EXPECT_EQ(project_names(db_path), "t:Later,Later");
}

// The bytes the process has read so far (its `rchar`); 0 when the system does not tell.
std::uint64_t bytes_read_by_process(pid_t pid) {
  std::uint64_t read = 0;
  {
    std::ifstream io(fmt::format("/proc/{}/io", pid));
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
      if (key == "rchar:") read = value;
  }
  // A check that maps the file reads it by page faults, which no read call counts.
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto after_name = text.rfind(')');
  if (after_name == std::string::npos) return read;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  for (int i = 3; i <= 10 && fields >> field; ++i)
    if (i == 10) read += std::stoull(field) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return read;
}

// Whether the process holds `file` open.
bool holds_open(pid_t pid, const fs::path& file) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(fd.path(), link_ec) == file) return true;
  }
  return false;
}

// The check of a stop's copy reads the copy as it lies: killed in the middle of it, it leaves no
// log or log index beside the copy (a copy of a library in WAL mode keeps that mode), and the next
// check promotes the copy with none either.
TEST(PendingBackup, AKillDuringTheCheckOfTheCopyLeavesNothingBesideIt) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  {
    db::Connection conn = test::open_db(db_path);
    sample::insert_bulk_assets(conn, 25'000);
  }
  const fs::path pending = db::pending_backup_path_for(db_path);
  const auto companions = [&](const fs::path& copy) {
    std::vector<std::string> found;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      if (fs::exists(copy.string() + suffix)) found.push_back(copy.filename().string() + suffix);
    return found;
  };
  {
    test::QuietStdout quiet;
    ASSERT_TRUE(db::write_stop_copy(*db::get_db_path()));
  }
  ASSERT_EQ(companions(pending), std::vector<std::string>{});
  // The process ends itself with a kill in the middle of the check, once it has read a part of the copy.
  const pid_t pid = ::fork();
  if (pid == 0) {
    test::QuietStdout quiet;
    db::set_stop_point_for_tests(+[](const char* point) {
      if (std::string_view(point) == "checking") ::kill(::getpid(), SIGKILL);
    });
    (void)db::check_pending_backup(*db::get_db_path());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  ASSERT_TRUE(killed) << "the check ended before its stop point";
  EXPECT_TRUE(fs::exists(pending));
  EXPECT_EQ(companions(pending), std::vector<std::string>{});

  test::QuietStdout quiet;
  EXPECT_EQ(db::check_pending_backup(*db::get_db_path()), db::PendingBackup::Promoted);
  EXPECT_EQ(companions(pending), std::vector<std::string>{});
  EXPECT_EQ(companions(db::backup_path_for(db_path)), std::vector<std::string>{});
}

TEST(FullCheck, PrintsItsProgressWhileItRuns) {
  test::TempDir dir;
  const fs::path path = dir / "library.db";
  {
    db::Connection conn = test::quiet_migrated(path);
    sample::insert_sample_rows(conn);
    ASSERT_TRUE(conn.exec("PRAGMA journal_mode = DELETE"));
  }
  // An exclusive lock keeps the check waiting until its progress line is out.
  db::Connection blocker = test::open_db(path);
  ASSERT_TRUE(blocker.exec("PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE; UPDATE projects SET name = name"));
  OutputLines output;
  db::IntegrityStatus status;
  std::thread check([&] { status = db::check_db_integrity_reporting(path, std::chrono::milliseconds(1)); });
  const bool reported = output.wait_for("% of its pages checked\n");
  ASSERT_TRUE(blocker.exec("ROLLBACK"));
  check.join();
  const std::string out = output.finish();
  EXPECT_TRUE(reported) << out;
  EXPECT_EQ(status.kind, db::IntegrityStatus::Kind::Healthy) << status.text;
  // The share is of the file: it never passes its whole.
  std::size_t at = 0;
  while ((at = out.find("[DB Check] ⏳ Checking the library's pages (", at)) != std::string::npos) {
    const std::size_t percent = out.find('%', at);
    ASSERT_NE(percent, std::string::npos) << out;
    const std::size_t begin = out.rfind(' ', percent) + 1;
    EXPECT_LE(std::stoi(out.substr(begin, percent - begin)), 100) << out;
    at = percent;
  }
}

namespace {

// A check slowed by the test: every look at its stop flag waits a little, so that the check lasts
// far longer than any stop may.
std::atomic<bool> g_check_reached{false};
std::atomic<const char*> g_slowed{""};

void slow_check(const char* point) {
  if (std::string_view(point) != g_slowed.load()) return;
  g_check_reached = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

// The stop ends the background work at once, in the middle of a statement of a check that would
// go on for minutes; what it cut short vouches for nothing and runs again in the next session.
TEST(LibrarySession, TheStopInterruptsALongBackgroundCheckAndTheNextSessionRunsItAgain) {
  struct Case {
    const char* name;
    bool pending_copy;  // a stop's copy waits for its check (else: a start after a crash checks the tables)
    const char* point;  // the stop point of the check slowed
  };
  const Case cases[] = {
      {"the pending copy's full check", true, "checking"},
      {"the tables' cross-check after a crash", false, "checking-tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path db_path = make_larger_library(c.pending_copy ? PendingCopy::Written : PendingCopy::None);
    const fs::path pending = db::pending_backup_path_for(db_path);
    g_check_reached = false;
    g_slowed = c.point;
    db::set_stop_point_for_tests(&slow_check);
    std::vector<std::string> notices;
    std::mutex mutex;
    OutputLines output;
    db::StartedLibrary started = db::start_database(
        {}, {.cleanup_delay = std::chrono::milliseconds(0), .check_notice = [&](const db::CheckNotice& n) {
               std::lock_guard lock(mutex);
               notices.push_back(n.state);
             }});
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!g_check_reached && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(g_check_reached.load()) << output.finish();
    const auto asked = std::chrono::steady_clock::now();
    started.session->stop_upkeep();
    const auto took = std::chrono::steady_clock::now() - asked;
    db::set_stop_point_for_tests(nullptr);
    const bool checked = started.session->checked_in_full();
    // A start waits: the stop leaves the small pending copy for the next session, which it
    // would check itself otherwise.
    if (c.pending_copy) db::hurry_stop();
    const auto stopped = started.session->back_up_at_stop();
    started = {};
    const std::string out = output.finish();
    // A generous bound, not a timing: the slowed check alone lasts minutes.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(stopped) << out;
    if (!c.pending_copy) {
      EXPECT_FALSE(checked);
      std::lock_guard lock(mutex);
      EXPECT_EQ(notices, (std::vector<std::string>{"checking", "stopped"}));
    }
    if (c.pending_copy) {
      EXPECT_NE(out.find("[DB Backup] ⏸️ Check of the pending backup stopped"), std::string::npos) << out;
      EXPECT_NE(out.find("[DB Backup] ⏩ A start waits: the pending copy is left unchecked"), std::string::npos) << out;
      EXPECT_EQ(out.find("is now the backup"), std::string::npos) << out;
    }
    EXPECT_TRUE(fs::exists(pending)) << out;
    EXPECT_FALSE(fs::exists(db::backup_path_for(db_path))) << out;

    // The next session runs what was cut short, to its end: the pending copy's check goes on from
    // the parts that passed (its pages, checked at its stop, at least).
    OutputLines next_output;
    db::StartedLibrary next = db::start_database({}, {.cleanup_delay = std::chrono::milliseconds(0)});
    next.session->finish_upkeep();
    EXPECT_TRUE(next.session->checked_in_full());
    EXPECT_TRUE(next.session->back_up_at_stop());
    next = {};
    const std::string next_out = next_output.finish();
    EXPECT_TRUE(db::read_copy_stamp(db::backup_path_for(db_path))) << next_out;
    if (c.pending_copy) {
      EXPECT_NE(next_out.find("The check of orlix.db.backup.pending goes on"), std::string::npos) << next_out;
      EXPECT_FALSE(fs::exists(db::pending_check_path_for(db_path)));
    }
  }
}

// A session too short for its upkeep leaves its pending copy unchecked: the check that the start's
// delay makes room for (slowed here) is cut short by the stop, and the stop that would replace the
// copy checks a small one first, so the backup keeps up with short sessions. A start that waits for
// the library asks the stop to hurry, which ends that check where it is: the new copy then replaces
// the pending one, and the backup stays as it was. (Hurry is sticky for the process: the case
// without it comes first.)
TEST(LibrarySession, AStopChecksASmallPendingCopyBeforeItReplacesItUnlessAStartWaits) {
  struct Case {
    const char* name;
    bool hurried;
  };
  const Case cases[] = {{"no start waits", false}, {"a start asks the stop to hurry during its check", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path db_path = make_larger_library(PendingCopy::Written);
    const auto pending_before = db::read_copy_stamp(db::pending_backup_path_for(db_path));
    ASSERT_TRUE(pending_before);
    OutputLines output;
    g_check_reached = false;
    g_slowed = "checking";
    db::set_stop_point_for_tests(&slow_check);
    // A start's delay, however short, has the small pending copy checked before the clean-up; the
    // stop comes during that check, so the clean-up never runs.
    db::StartedLibrary started = db::start_database({}, {.cleanup_delay = std::chrono::milliseconds(1)});
    {
      auto conn = started.pool->get();
      ASSERT_TRUE(conn);
      ASSERT_TRUE((*conn)->exec("UPDATE assets SET description = 'changed' WHERE id = (SELECT MIN(id) FROM assets)"));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!g_check_reached && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(g_check_reached.load()) << output.finish();
    // As the program stops: the background work first, then the copy.
    started.session->stop_upkeep();
    g_check_reached = false;
    if (!c.hurried) db::set_stop_point_for_tests(nullptr);
    std::thread asker;
    if (c.hurried) {
      asker = std::thread([] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!g_check_reached && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        db::hurry_stop();
      });
    }
    const auto stopped = started.session->back_up_at_stop();
    if (asker.joinable()) asker.join();
    db::set_stop_point_for_tests(nullptr);
    started = {};
    const std::string out = output.finish();
    EXPECT_TRUE(stopped) << out;
    const auto backup = db::read_copy_stamp(db::backup_path_for(db_path));
    const auto pending = db::read_copy_stamp(db::pending_backup_path_for(db_path));
    ASSERT_TRUE(pending) << out;
    EXPECT_GT(pending->generation, pending_before->generation) << out;
    const auto cut_short = out.find("[DB Backup] ⏸️ Check of the pending backup stopped");
    ASSERT_NE(cut_short, std::string::npos) << out;
    if (c.hurried) {
      EXPECT_NE(out.find("[DB Backup] ⏸️ Check of the pending backup stopped", cut_short + 1), std::string::npos)
          << out;
      EXPECT_FALSE(backup) << out;
    } else {
      EXPECT_NE(out.find("The check of orlix.db.backup.pending goes on", cut_short), std::string::npos) << out;
      EXPECT_NE(out.find("is now the backup", cut_short), std::string::npos) << out;
      ASSERT_TRUE(backup) << out;
      EXPECT_EQ(backup->generation, pending_before->generation) << out;
    }
  }
}

// A check asked to stop before it began never vouches for the copy, whichever of its steps the
// stop finds it in.
TEST(PendingBackup, ACheckStoppedBeforeItBeginsLeavesTheCopyPending) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  test::QuietStdout quiet;
  ASSERT_TRUE(db::write_stop_copy(db_path));
  const fs::path pending = db::pending_backup_path_for(db_path);
  const auto stamp = db::read_copy_stamp(pending);
  ASSERT_TRUE(stamp);
  std::atomic<bool> stop{true};
  EXPECT_EQ(db::verify_copy_pages(pending, *stamp, &stop).verdict, db::CopyPages::Unreadable);
  EXPECT_EQ(db::verify_copy_pages(pending, *stamp).verdict, db::CopyPages::Match);
  db::Interruption interruption;
  interruption.stop();
  EXPECT_EQ(db::run_integrity_check(pending, &interruption, db::Opening::Copy).kind,
            db::IntegrityStatus::Kind::Corrupted);
  EXPECT_EQ(db::check_pending_backup(db_path, &interruption), db::PendingBackup::Stopped);
  EXPECT_TRUE(fs::exists(pending));
  EXPECT_FALSE(fs::exists(db::backup_path_for(db_path)));
}

// What a stopping session says in its lock file, for a start that waits for the library: that it
// stops, then its copy's share; the next holder of the lock says nothing until it stops too.
TEST(LibraryLock, AStoppingSessionSaysWhatItDoesAndTheNextHolderForgetsIt) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  {
    OutputLines output;
    db::StartedLibrary started = db::start_database({}, {.cleanup_delay = std::chrono::hours(1)});
    EXPECT_EQ(db::LibraryLock::stopping_text(db_path), std::nullopt);
    started.session->announce_stop();
    EXPECT_EQ(db::LibraryLock::stopping_text(db_path), "Orlix View is stopping");
    {
      auto conn = started.pool->get();
      ASSERT_TRUE(conn);
      ASSERT_TRUE((*conn)->exec("UPDATE projects SET name = 'Changed'"));
    }
    ASSERT_TRUE(started.session->back_up_at_stop()) << output.finish();
    EXPECT_EQ(db::LibraryLock::stopping_text(db_path), "Orlix View is saving its copy: 100%");
    started = {};
  }
  // Said while the lock was held; the next process's lock empties it.
  auto next = db::LibraryLock::acquire(db_path, std::chrono::milliseconds(0));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(db::LibraryLock::stopping_text(db_path), std::nullopt);
  // A sentence of any length stays one line of the lock file's fixed size.
  next->announce_stop(std::string(2000, 'x') + "\nsecond line");
  const auto said = db::LibraryLock::stopping_text(db_path);
  ASSERT_TRUE(said);
  EXPECT_EQ(said->find('\n'), std::string::npos);
  EXPECT_EQ(fs::file_size(db::lock_path_for(db_path)), 512u);
  // Written through the name by the holder that cannot reach its lock (a window closed while the
  // library opened), the same words.
  db::LibraryLock::announce_stop_at(db_path, "Orlix View is stopping");
  EXPECT_EQ(db::LibraryLock::stopping_text(db_path), "Orlix View is stopping");
}

// A start waits past its lock wait for as long as the holder says it is stopping, and tells the
// holder's words while it waits.
TEST(LibraryLock, AStartWaitsPastItsWaitWhileTheHolderSaysItIsStopping) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_sample_library();
  auto holder = db::LibraryLock::acquire(db_path, std::chrono::milliseconds(0));
  ASSERT_TRUE(holder) << holder.error();
  holder->announce_stop("Orlix View is saving its copy: 40%");
  std::mutex mutex;
  std::vector<std::string> told;
  std::thread release([&] {
    // Well past the start's own wait below.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex);
        if (std::find(told.begin(), told.end(), "Orlix View is saving its copy: 40%") != told.end()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder->release();
  });
  test::QuietStdout quiet;
  db::StartedLibrary started = db::start_database({}, {.lock_wait = std::chrono::milliseconds(50),
                                                       .cleanup_delay = std::chrono::hours(1),
                                                       .start_notice = [&](const db::CheckNotice& n) {
                                                         std::lock_guard lock(mutex);
                                                         told.push_back(n.text);
                                                       }});
  release.join();
  ASSERT_TRUE(started.session);
  EXPECT_TRUE(started.session->back_up_at_stop());
  std::lock_guard lock(mutex);
  EXPECT_NE(std::find(told.begin(), told.end(), "Orlix View is saving its copy: 40%"), told.end());
}

// A pending copy beside a backup of its generation or a newer one: removed only when the backup
// holds its very state (one generation of one session), set aside otherwise, never lost.
TEST(PendingBackup, ACopyTheBackupDoesNotHoldIsSetAsideNeverRemoved) {
  struct Case {
    const char* name;
    std::uint64_t backup_generation;
    bool same_session;
    db::PendingBackup answer;
    const char* line;
  };
  const Case cases[] = {
      {"the backup holds its state", 5, true, db::PendingBackup::None,
       "[DB Backup] 🧹 Removed orlix.db.backup.pending: the backup holds its state (generation 5)"},
      {"a tie: one generation from another session", 5, false, db::PendingBackup::SetAside,
       "[DB Backup] ❌ orlix.db.backup.pending holds generation 5 of another session than the backup's generation 5"},
      {"a backup of a newer generation from another session", 6, false, db::PendingBackup::SetAside,
       "[DB Backup] ❌ orlix.db.backup.pending holds generation 5 of another session than the backup's generation 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path db_path = make_sample_library();
    const fs::path pending = db::pending_backup_path_for(db_path);
    const fs::path backup = db::backup_path_for(db_path);
    const std::string pages = test::read_file(db_path);
    test::write_file(pending, pages);
    ASSERT_TRUE(db::stamp_file(pending, {.generation = 5, .session = 7}));
    test::write_file(backup, pages);
    ASSERT_TRUE(db::stamp_file(backup, {.generation = c.backup_generation, .session = c.same_session ? 7u : 8u}));
    const std::string pending_bytes = test::read_file(pending);

    testing::internal::CaptureStdout();
    EXPECT_EQ(db::check_pending_backup(db_path), c.answer);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(pending));
    if (c.answer == db::PendingBackup::SetAside) {
      EXPECT_EQ(test::read_file(pending.string() + ".corrupt-1"), pending_bytes) << out;
    }
  }
}

// A large library's stop copies its pages unchecked. Damaged in place while a session ran, the
// library is copied as it is; the next session checks that copy's pages before its clean-up may
// write into the library, finds them damaged, and trusts the library no more.
TEST(LibrarySession, ALargeLibrarysDamagedPagesAreFoundInItsCopyBeforeTheNextCleanup) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_larger_library(PendingCopy::None);
  const std::string backup = checked_backup(db_path);
  struct Large {
    Large() { db::set_checked_at_stop_bytes_for_tests(1); }
    ~Large() { db::set_checked_at_stop_bytes_for_tests(0); }
  } large;
  std::string first_out;
  {
    OutputLines output;
    db::StartedLibrary started = db::start_database({}, {.cleanup_delay = std::chrono::hours(1)});
    {
      auto conn = started.pool->get();
      ASSERT_TRUE(conn);
      ASSERT_TRUE((*conn)->exec("UPDATE projects SET name = 'Written' WHERE id = (SELECT MIN(id) FROM projects)"));
    }
    // Another program overwrites the root page of the assets table, which the session no longer writes.
    std::int64_t root = 0, page_size = 0;
    {
      db::Connection conn = test::open_db(db_path);
      root = conn.query_int64("SELECT rootpage FROM sqlite_schema WHERE name = 'assets'").value_or(0);
      page_size = conn.query_int64("PRAGMA page_size").value_or(0);
    }
    const int fd = ::open(db_path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string garbage(static_cast<std::size_t>(page_size), '\xa5');
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>((root - 1) * page_size)),
              static_cast<ssize_t>(garbage.size()));
    ::close(fd);
    ASSERT_GT(root, 0);
    EXPECT_TRUE(started.session->back_up_at_stop());
    started = {};
    first_out = output.finish();
  }
  EXPECT_NE(first_out.find("[DB Backup] ⏭️ The library's pages"), std::string::npos) << first_out;
  EXPECT_EQ(first_out.find("The library's pages are damaged"), std::string::npos) << first_out;
  ASSERT_TRUE(db::read_copy_stamp(db::pending_backup_path_for(db_path))) << first_out;
  EXPECT_FALSE(fs::exists(db::pending_check_path_for(db_path))) << first_out;

  OutputLines output;
  db::StartedLibrary next = db::start_database({}, {.cleanup_delay = std::chrono::milliseconds(1)});
  next.session->finish_upkeep();
  (void)next.session->back_up_at_stop();
  next = {};
  const std::string out = output.finish();
  EXPECT_NE(out.find("[DB Backup] ❌ The pending backup failed its check"), std::string::npos) << out;
  EXPECT_EQ(out.find("[DB Janitor] 🧹 Starting database cleanup"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(db::check_failed_path_for(db_path))) << out;
  EXPECT_EQ(test::read_file(db::backup_path_for(db_path)), backup) << out;
}
