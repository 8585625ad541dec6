/*
 * Runs the library's start check, its backup and its integrity checks against real SQLite files in
 * temporary folders. A test puts healthy, damaged or unopenable files in place, makes one call
 * with stdout captured, then compares the result, the printed lines and the files left on disk.
 * The tests that ask db::get_db_path() for the library first create the temporary environment it
 * resolves against, so that object must outlive the calls. The mapping test differs: it hooks a
 * stop point inside the checks and passes its findings through file-level variables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "db/file.hpp"
#include "db/file_check.hpp"
#include "db/transaction.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// A small healthy library whose one row names where it came from.
void write_library(const fs::path& path, const std::string& marker) {
  // The connection lives only as long as this call. Closing the last connection folds the log back
  // into the main file, which lets callers read the finished file as plain bytes. A failed ASSERT
  // here leaves only this helper, not the test that called it.
  db::Connection conn = test::open_db(path);
  // WAL mode is stored in the file itself, so every later connection to this library uses a log as
  // well.
  ASSERT_TRUE(conn.exec("PRAGMA journal_mode = WAL; CREATE TABLE origin (marker TEXT)"));
  auto st = conn.prepare("INSERT INTO origin (marker) VALUES (?1)");
  ASSERT_TRUE(st && st->bind(1, marker).run());
}

// Two 4096-byte blocks without SQLite's file header. SQLite answers "file is not a database" for
// it, and the expected messages below rely on that exact text.
const std::string kGarbage(8192, 'x');

// The answer carries the storage class in front, so a library written with marker "backup" reads
// back as "t:backup".
std::string marker_of(const fs::path& path) {
  db::Connection conn = test::open_db(path);
  return test::value(conn, "SELECT marker FROM origin");
}

// A final newline adds no empty entry, while empty lines in between are kept: "a\n\nb\n" gives
// "a", "", "b". A last line without a newline still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Directory iteration has no fixed order, so the names are sorted. The order is by text, not by
// number: 201 comes before 50, and a file comes before its own "-wal". Anything with the prefix is
// listed, logs and lookalikes included.
std::vector<fs::path> set_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("orlix.db.corrupt-")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(HealthCheck, DecidesBetweenFirstRunHealthyRestoredAndFresh) {
  enum class Lib { None, Healthy, Corrupt, EmptyFolder, FullFolder };
  enum class Backup { None, Healthy, Corrupt };
  const std::string corrupted = "[DB Check] ❌ Database is corrupted: file is not a database";
  const std::string attempting = "[DB Check] 🔄 Attempting to restore from backup...";
  const std::string restored = "[DB Restore] ✅ Database restored from backup";
  const std::string kept = "[DB Check] 📦 Damaged database kept as *";
  const std::string kept_unopenable = "[DB Check] 📦 A library that cannot be opened kept as *";
  const std::string cannot_open = "[DB Check] ❌ Cannot open database: unable to open database file";
  const std::string checked = "[DB Restore] 🔎 orlix.db.backup passed its full check";
  struct Case {
    std::string name;
    Lib lib;
    Backup backup;
    // Not compared in rows with closed set, since those expect an error instead of an outcome. It
    // also decides, at the end of the loop, whether the log files must be gone.
    db::LibraryOutcome answer;
    std::vector<std::string> lines;  // a trailing '*' matches any rest of the line
    std::string library_after;       // marker in orlix.db afterwards; empty: no file
    // No file could stand in while a file may hold the library: every file stays, and the check
    // answers its error.
    bool closed = false;
  };
  const std::string closing = "[DB Check] ❌ No file can stand in for the library (*";
  const Case cases[] = {
      {"first run",
       Lib::None,
       Backup::None,
       db::LibraryOutcome::FirstRun,
       {"[DB Check] 📂 Database does not exist yet (first run)"},
       ""},
      // Any file that may hold a library is restored or listed, never begun afresh beside.
      {"no library beside a backup",
       Lib::None,
       Backup::Healthy,
       db::LibraryOutcome::Restored,
       {"[DB Check] ❌ Database is corrupted: the library file is missing", attempting, checked, restored,
        "[DB Check] ✅ Successfully restored from backup"},
       "backup"},
      {"healthy",
       Lib::Healthy,
       Backup::Corrupt,
       db::LibraryOutcome::Ready,
       {"[DB Check] ✅ Database integrity OK"},
       "library"},
      {"corrupt, healthy backup",
       Lib::Corrupt,
       Backup::Healthy,
       db::LibraryOutcome::Restored,
       {corrupted, attempting, checked, kept, restored, "[DB Check] ✅ Successfully restored from backup"},
       "backup"},
      {"corrupt, corrupt backup",
       Lib::Corrupt,
       Backup::Corrupt,
       db::LibraryOutcome::New,
       {corrupted, attempting, "[DB Restore] ❌ Backup is also corrupted: file is not a database",
        "[DB Check] ❌ Restore failed: Backup is corrupted: file is not a database", closing, "Found in *",
        " - orlix.db: the library, which cannot be used (file is not a database)",
        " - orlix.db.backup: failed its full check (file is not a database)", "Start Orlix View again *"},
       "garbage",
       true},
      {"corrupt, no backup",
       Lib::Corrupt,
       Backup::None,
       db::LibraryOutcome::New,
       {corrupted, attempting, "[DB Restore] ⚠️ No backup file found", closing, "Found in *",
        " - orlix.db: the library, which cannot be used (file is not a database)", "Start Orlix View again *"},
       "garbage",
       true},
      {"unopenable, healthy backup",
       Lib::EmptyFolder,
       Backup::Healthy,
       db::LibraryOutcome::Restored,
       {cannot_open, checked, kept_unopenable, restored},
       "backup"},
      {"unopenable with content, healthy backup",
       Lib::FullFolder,
       Backup::Healthy,
       db::LibraryOutcome::Restored,
       {cannot_open, checked, kept_unopenable, restored},
       "backup"},
      {"unopenable, no backup",
       Lib::EmptyFolder,
       Backup::None,
       db::LibraryOutcome::New,
       {cannot_open, "[DB Restore] ⚠️ No backup file found",
        "[DB Check] 📦 What stood at the library's name kept as *",
        "[DB Check] 📂 No file here holds a library: a new library is made"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path dir = lad.orlix_dir();
    const fs::path db_path = dir / "orlix.db";
    const fs::path backup = dir / "orlix.db.backup";
    // The files of the case are placed before db::get_db_path() is first called, so the folder has
    // to exist already.
    fs::create_directories(dir);
    switch (c.lib) {
      case Lib::None: break;
      case Lib::Healthy: write_library(db_path, "library"); break;
      case Lib::Corrupt:
        test::write_file(db_path, kGarbage);
        test::write_file(dir / "orlix.db-wal", "stale log");
        test::write_file(dir / "orlix.db-shm", "stale index");
        break;
      // A folder at the library's name makes SQLite fail to open it at all, which is a different
      // path through the check than opening a file with bad content.
      case Lib::EmptyFolder: fs::create_directories(db_path); break;
      case Lib::FullFolder: test::write_file(db_path / "inside", "x"); break;
    }
    if (c.backup == Backup::Healthy) write_library(backup, "backup");
    if (c.backup == Backup::Corrupt) test::write_file(backup, kGarbage);
    // Taken before the check runs, so the comparison below would show a single changed byte in the
    // backup.
    const std::string backup_before = c.backup == Backup::None ? "" : test::read_file(backup);

    testing::internal::CaptureStdout();
    auto answer = db::check_and_restore_db(*db::get_db_path());
    // The capture ends before the first assertion, so failure messages are not swallowed by it.
    std::vector<std::string> printed = lines_of(testing::internal::GetCapturedStdout());

    if (c.closed) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_TRUE(answer.error().starts_with("No file can stand in for the library")) << answer.error();
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, c.answer);
    }
    // Must be an ASSERT: the loop indexes the expected lines by the position of the printed ones,
    // and a longer output would read past their end.
    ASSERT_EQ(printed.size(), c.lines.size()) << testing::PrintToString(printed);
    for (std::size_t i = 0; i < printed.size(); ++i) {
      // The star is cut off and the rest compared as a prefix, for lines that go on with a path or
      // other varying text: "Found in *" accepts any line starting with "Found in ".
      if (c.lines[i].ends_with('*')) {
        EXPECT_TRUE(printed[i].starts_with(c.lines[i].substr(0, c.lines[i].size() - 1))) << printed[i];
      } else {
        EXPECT_EQ(printed[i], c.lines[i]);
      }
    }
    if (c.library_after.empty()) {
      EXPECT_FALSE(fs::exists(db_path));
    } else if (c.library_after == "garbage") {
      EXPECT_EQ(test::read_file(db_path), kGarbage);
    } else {
      // The connection opened here is closed again before the log files are looked for below, so
      // it leaves none of its own behind.
      EXPECT_EQ(marker_of(db_path), "t:" + c.library_after);
    }
    // The backup copy is only ever read.
    if (c.backup != Backup::None) {
      EXPECT_EQ(test::read_file(backup), backup_before);
    }
    // A library that could not be used is kept aside with its log, never deleted, also when
    // the backup replaces it (it may hold newer work than the backup).
    auto aside = set_aside(dir);
    // When nothing can stand in, the damaged library has to stay under its own name, so no file
    // may have been moved.
    if (c.closed) {
      EXPECT_TRUE(aside.empty());
    } else if (c.lib == Lib::Corrupt) {
      // The file is kept byte for byte; its log goes with it (SQLite itself drops a log
      // without valid frames when the check opens the file).
      ASSERT_GE(aside.size(), 1u);
      // Index 0 is the library itself, because its name sorts before that of a log kept with it.
      EXPECT_EQ(test::read_file(aside[0]), kGarbage);
      EXPECT_FALSE(fs::exists(dir / "orlix.db-wal"));
      EXPECT_FALSE(fs::exists(dir / "orlix.db-shm"));
    } else if (c.lib == Lib::EmptyFolder || c.lib == Lib::FullFolder) {
      // Exactly one entry: the folder is moved as a whole, and no log goes with it.
      EXPECT_EQ(aside.size(), 1u);
    } else {
      EXPECT_TRUE(aside.empty());
    }
    // Covers the restored rows that began without a library or with a folder too. A log left from
    // the former library must not lie beside the restored file, where SQLite would look for that
    // file's own log.
    if (c.answer == db::LibraryOutcome::Restored) {
      EXPECT_FALSE(fs::exists(dir / "orlix.db-wal"));
      EXPECT_FALSE(fs::exists(dir / "orlix.db-shm"));
    }
  }
}

TEST(HealthCheck, PathErrorsAreTheOnlyErrors) {
  test::TempDir tmp;
  test::write_file(tmp / "plain-file", "x");
  // A plain file stands where a folder is expected, so creating anything beneath it fails.
  test::ScopedEnv env("LOCALAPPDATA", (tmp / "plain-file").string());
  // The path is resolved once, where the session starts; the check is given it.
  auto answer = db::get_db_path();
  ASSERT_FALSE(answer);
  // Only the start is compared, as the rest is the system's own wording.
  EXPECT_TRUE(answer.error().starts_with("Failed to create Orlix directory: ")) << answer.error();
}

TEST(Backup, RefusesMissingOrDamagedLibraryAndKeepsTheOldBackup) {
  test::TempLocalAppData lad;
  testing::internal::CaptureStdout();
  auto missing = db::create_backup(*db::get_db_path());
  // A missing library is reported through the error alone, with nothing printed. The damaged one
  // below gives both a printed line and an error.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Database file does not exist");

  const fs::path dir = lad.orlix_dir();
  write_library(dir / "orlix.db.backup", "old backup");
  // Read after write_library has closed its connection, so these are the backup's final bytes.
  const std::string old_backup = test::read_file(dir / "orlix.db.backup");
  test::write_file(dir / "orlix.db", kGarbage);
  testing::internal::CaptureStdout();
  auto damaged = db::create_backup(*db::get_db_path());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[DB Backup] ⚠️ Skipping backup - DB is corrupted: file is not a database\n");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "Cannot backup corrupted database: file is not a database");
  EXPECT_EQ(test::read_file(dir / "orlix.db.backup"), old_backup);
}

TEST(Backup, CopiesCommittedWorkEvenWhileItIsOnlyInTheLog) {
  test::TempLocalAppData lad;
  const fs::path db_path = *db::get_db_path();
  write_library(db_path, "live");
  // A second connection keeps the log from being folded back on close.
  db::Connection reader = test::open_db(db_path);
  // BEGIN alone takes no lock in SQLite. The SELECT starts the read, which then stays open while
  // the backup is made.
  ASSERT_TRUE(reader.exec("BEGIN; SELECT COUNT(*) FROM origin;"));
  testing::internal::CaptureStdout();
  auto made = db::create_backup(*db::get_db_path());
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made) << made.error();
  const fs::path backup = lad.orlix_dir() / "orlix.db.backup";
  EXPECT_EQ(printed, "[DB Backup] ✅ Backup created: " + backup.string() + "\n");
  EXPECT_EQ(marker_of(backup), "t:live");
  // The temporary name must be gone once the backup stands under its final name.
  EXPECT_FALSE(fs::exists(lad.orlix_dir() / "orlix.db.backup.tmp"));
  ASSERT_TRUE(reader.exec("COMMIT"));
}

TEST(Backup, IsConsistentWhileAnotherConnectionWrites) {
  test::TempLocalAppData lad;
  const fs::path db_path = *db::get_db_path();
  {
    db::Connection conn = test::open_db(db_path);
    ASSERT_TRUE(conn.exec("PRAGMA journal_mode = WAL; CREATE TABLE ledger (id INTEGER PRIMARY KEY, amount INTEGER)"));
  }
  // Every transaction adds a pair that sums to zero; a torn copy would show an odd count or
  // a non-zero sum.
  std::atomic<bool> stop{false};
  // Counts only successful commits. The main thread waits on it, so the backups are spread over a
  // growing ledger.
  std::atomic<int> committed{0};
  std::thread writer([&] {
    db::Connection conn = test::open_db(db_path);
    // Waits up to ten seconds for a lock instead of failing at once when the backup holds the
    // file.
    conn.busy_timeout(10000);
    std::string filler(2000, 'f');
    for (int i = 1; !stop; ++i) {
      auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Immediate);
      if (!tx) continue;
      // One statement adds both rows: for i = 3 they are 3 and -3, so each commit raises the count
      // by two and leaves the sum at zero.
      auto st = conn.prepare("INSERT INTO ledger (amount) VALUES (?1), (?2)");
      if (!st || !st->bind(1, i).bind(2, -i).run()) continue;
      (void)conn.exec("CREATE TABLE IF NOT EXISTS padding (x TEXT)");
      auto pad = conn.prepare("INSERT INTO padding (x) VALUES (?1)");
      // The result is ignored because the filler only makes the file grow; the pair is committed
      // with or without it.
      if (pad) (void)pad->bind(1, filler).run();
      if (tx->commit()) ++committed;
    }
  });
  const fs::path backup = lad.orlix_dir() / "orlix.db.backup";
  // Round 0 waits for 50 commits and round 7 for 400, so new work has been committed before each
  // copy.
  for (int round = 0; round < 8; ++round) {
    while (committed.load() < (round + 1) * 50) std::this_thread::yield();
    testing::internal::CaptureStdout();
    auto made = db::create_backup(*db::get_db_path());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(db::check_db_integrity(backup).kind, db::IntegrityStatus::Kind::Healthy);
    db::Connection copy = test::open_db(backup);
    // SUM over no rows is NULL in SQL; COALESCE turns that into the 0 expected here.
    EXPECT_EQ(test::value(copy, "SELECT COALESCE(SUM(amount), 0) FROM ledger"), "i:0");
    EXPECT_EQ(test::value(copy, "SELECT COUNT(*) % 2 FROM ledger"), "i:0");
  }
  // The writer leaves its loop only when this is set, so it has to come before the join. The join
  // in turn comes before the locals the thread refers to go away.
  stop = true;
  writer.join();
}

TEST(Integrity, OnlyAnExactOkIsHealthy) {
  test::TempDir tmp;
  write_library(tmp / "good.db", "x");
  EXPECT_EQ(db::check_db_integrity(tmp / "good.db").kind, db::IntegrityStatus::Kind::Healthy);
  test::write_file(tmp / "bad.db", kGarbage);
  auto bad = db::check_db_integrity(tmp / "bad.db");
  EXPECT_EQ(bad.kind, db::IntegrityStatus::Kind::Corrupted);
  EXPECT_EQ(bad.text, "file is not a database");
  // A folder cannot be opened, and that must be told apart from a file that opens but holds no
  // database.
  fs::create_directories(tmp / "folder.db");
  auto folder = db::check_db_integrity(tmp / "folder.db");
  EXPECT_EQ(folder.kind, db::IntegrityStatus::Kind::CannotOpen);
  EXPECT_EQ(folder.text, "unable to open database file");
}

// The file the stop point below looks for among this process's mappings, and what it saw.
static std::string g_watched;
// Without this count, a check that never reached the stop point would pass as one that mapped
// nothing.
static std::atomic<int> g_looks{0};
static std::atomic<bool> g_mapped{false};

// Linux lists one mapping per line with the path at the end. The space in front keeps a longer
// path with the same ending from matching.
static bool maps_file(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.ends_with(" " + file)) return true;
  return false;
}

// A check that mapped the library would keep every page it read resident in the process while it
// runs (the whole file of a large library): each check reads it through its own small cache.
TEST(Integrity, EveryCheckReadsTheFileWithoutMappingIt) {
  test::TempDir tmp;
  const fs::path path = tmp / "library.db";
  {
    db::Connection conn = test::quiet_migrated(path);
    sample::insert_bulk_assets(conn, 3000);
    // Leaves WAL mode, so the library is a single file with no log or index beside it when the
    // checks open it.
    ASSERT_TRUE(conn.exec("PRAGMA journal_mode = DELETE"));
  }
  // The kernel lists resolved paths, so a temporary folder reached through a link would never
  // match without this.
  g_watched = fs::canonical(path).string();
  // The plus turns the lambda into a plain function pointer. Such a lambda can capture nothing,
  // which is why its findings go through file-level variables.
  db::set_stop_point_for_tests(+[](const char* point) {
    // Other stop points are passed over, so a look counts only while a check is reading pages or
    // tables.
    if (std::string_view(point) != "checking" && std::string_view(point) != "checking-tables") return;
    ++g_looks;
    if (maps_file(g_watched)) g_mapped = true;
  });
  using Check = std::function<db::IntegrityStatus()>;
  const std::pair<const char*, Check> checks[] = {
      {"integrity check of the library", [&] { return db::run_integrity_check(path, nullptr); }},
      {"integrity check of a copy", [&] { return db::run_integrity_check(path, nullptr, db::Opening::Copy); }},
      {"quick check of a copy", [&] { return db::run_quick_check(path, nullptr, db::Opening::Copy); }},
      {"pages after a crash", [&] { return db::check_db_pages_reporting(path); }},
      {"tables in the background",
       [&] { return db::check_in_background(path, nullptr, db::CheckReach::Tables).status; }},
      {"the whole library at start", [&] { return db::check_db_integrity_reporting(path); }},
  };
  for (const auto& [name, check] : checks) {
    SCOPED_TRACE(name);
    // Both are reset for each check; otherwise an earlier one could satisfy the count or spoil the
    // mapping result.
    g_looks = 0;
    g_mapped = false;
    test::QuietStdout quiet;
    EXPECT_EQ(check().kind, db::IntegrityStatus::Kind::Healthy);
    EXPECT_GT(g_looks.load(), 0) << "the check never came to its stop point";
    EXPECT_FALSE(g_mapped.load());
  }
  // Takes the hook out again so that tests running later in this process do not call it.
  db::set_stop_point_for_tests(nullptr);
}

TEST(HealthCheck, FilesSetAsideAreNeverRemovedAndNumberedAboveEveryEarlierOne) {
  test::TempLocalAppData lad;
  const fs::path db_path = *db::get_db_path();
  const fs::path dir = db_path.parent_path();
  // Files set aside by earlier versions (named by the clock's seconds, one with its log), and a
  // link at such a name to a file outside the folder.
  test::write_file(dir / "orlix.db.corrupt-100", kGarbage);
  test::write_file(dir / "orlix.db.corrupt-100-wal", "log");
  test::write_file(dir / "orlix.db.corrupt-200-1", kGarbage);
  test::TempDir outside;
  test::write_file(outside / "keep.db", "not ours");
  fs::create_symlink(outside / "keep.db", dir / "orlix.db.corrupt-50");
  // Someone else's file that only looks alike.
  test::write_file(dir / "orlix.db.corrupt-notes.txt", "notes");
  write_library(db::backup_path_for(db_path), "backup");

  // Two damaged starts; the clock is not asked, so a clock moved back between them changes nothing.
  std::string out;
  for (int start = 0; start < 2; ++start) {
    // The second pass damages the library the first pass restored, so each start sets one more
    // file aside and restores from the same backup.
    test::write_file(db_path, kGarbage);
    testing::internal::CaptureStdout();
    auto r = db::check_and_restore_db(*db::get_db_path());
    out += testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r && *r != db::LibraryOutcome::New) << out;
  }

  std::vector<std::string> names;
  for (const fs::path& p : set_aside(dir)) names.push_back(p.filename().string());
  // The highest number in use is the 200 of "200-1", so the two starts take 201 and 202. The list
  // is in text order, which puts 50 after 202.
  const std::vector<std::string> expected{
      "orlix.db.corrupt-100", "orlix.db.corrupt-100-wal", "orlix.db.corrupt-200-1",    "orlix.db.corrupt-201",
      "orlix.db.corrupt-202", "orlix.db.corrupt-50",      "orlix.db.corrupt-notes.txt"};
  EXPECT_EQ(names, expected) << out;
  EXPECT_NE(out.find("[DB Check] 📦 Damaged database kept as " + (dir / "orlix.db.corrupt-202").string()),
            std::string::npos)
      << out;
  // The link's target lies outside the folder and must keep its content.
  EXPECT_EQ(test::read_file(outside / "keep.db"), "not ours");
  EXPECT_EQ(out.find("Removed"), std::string::npos) << out;
  // They take more room than the library: each start says so, and removes none.
  EXPECT_NE(out.find("file(s) set aside take"), std::string::npos) << out;
  EXPECT_EQ(marker_of(db_path), "t:backup");
}
