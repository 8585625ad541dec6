// The library file when it is not what it seems: empty, another program's database, or out of
// this user's reach; and backups made by two instances at once.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/file.hpp"
#include "db/startup.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Matches by name prefix only, so whatever follows "corrupt-" may vary. Directory order is
// unspecified, which is why callers count the results or take the front one only after asserting
// there is exactly one.
std::vector<fs::path> set_aside_beside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("orlix.db.corrupt-")) out.push_back(e.path());
  return out;
}

// All names come back as one string, so a single comparison catches both loss and duplication: one
// project gives "t:Keep", while the same row restored twice would give "t:Keep,Keep".
std::string projects_in(const fs::path& library) {
  db::Connection conn = test::open_db(library);
  return test::value(conn, "SELECT group_concat(name) FROM projects");
}

// A library of this program holding one project, with the backup a stop makes.
void library_with_backup(const fs::path& dir) {
  {
    // The inner block closes this connection before the backup is made.
    db::Connection conn = test::quiet_migrated(dir / "orlix.db");
    sample::exec(conn,
                 "INSERT INTO projects (name, path, uuid, indexed_at) VALUES ('Keep', '/p/Keep.uproject', 'u', 0)");
  }
  // GoogleTest allows one stdout capture at a time, so this one must end before the calling test
  // starts its own.
  testing::internal::CaptureStdout();
  auto made = db::create_backup(*db::get_db_path());
  testing::internal::GetCapturedStdout();
  // A failed ASSERT leaves only this helper, not the calling test, which carries on with the
  // failure recorded.
  ASSERT_TRUE(made) << made.error();
}

// What stands in for the library: an empty file, or a database of some other program.
struct StandIn {
  const char* name;
  std::function<void(const fs::path&)> write;
  // The exact reason expected in the program's messages, both when a start checks the file and
  // when a backup is refused.
  const char* why;
};
const StandIn kStandIns[] = {
    {"empty file", [](const fs::path& p) { test::write_file(p, ""); }, "the library file is empty"},
    {"foreign database",
     [](const fs::path& p) {
       db::Connection conn = test::open_db(p);
       sample::exec(conn, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine')");
     },
     "the library file holds none of the library's tables"},
};

void replace_library(const fs::path& dir, const StandIn& with) {
  // The log and its index go too, since SQLite could otherwise apply the old library's log to the
  // file put in its place. Removing a name that does not exist is no error.
  for (const char* name : {"orlix.db", "orlix.db-wal", "orlix.db-shm"}) fs::remove(dir / name);
  with.write(dir / "orlix.db");
}

}  // namespace

TEST(LibraryFileHardening, EmptyOrForeignLibraryIsRestoredFromTheBackupAndNoProjectIsLost) {
  for (const StandIn& stand_in : kStandIns) {
    SCOPED_TRACE(stand_in.name);
    test::TempLocalAppData lad;
    const fs::path dir = lad.orlix_dir();
    library_with_backup(dir);
    replace_library(dir, stand_in);
    // Read before the start, because the start moves this file aside; the bytes are compared with
    // the set-aside copy at the end.
    const std::string replaced = test::read_file(dir / "orlix.db");

    // A start, then the stop's backup.
    testing::internal::CaptureStdout();
    auto pool = db::start_database({}).pool;
    ASSERT_TRUE(pool);
    {
      // The lease ends with this block, so the connection is back in the pool before the pool is
      // released and the backup runs.
      auto lease = pool->get();
      ASSERT_TRUE(lease);
      EXPECT_EQ(test::value(**lease, "SELECT group_concat(name) FROM projects"), "t:Keep");
    }
    pool.reset();
    auto backed_up = db::create_backup(*db::get_db_path());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(backed_up) << backed_up.error();
    EXPECT_NE(out.find(fmt::format("[DB Check] ❌ Database is corrupted: {}\n", stand_in.why)), std::string::npos)
        << out;
    EXPECT_NE(out.find("[DB Restore] ✅ Database restored from backup\n"), std::string::npos) << out;
    EXPECT_EQ(projects_in(dir / "orlix.db.backup"), "t:Keep");
    // The file that stood in the library's place is kept, as it was.
    const auto aside = set_aside_beside(dir);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::read_file(aside.front()), replaced);
  }
}

TEST(LibraryFileHardening, BackupIsNeverReplacedByALibraryWithoutItsTables) {
  for (const StandIn& stand_in : kStandIns) {
    SCOPED_TRACE(stand_in.name);
    test::TempLocalAppData lad;
    const fs::path dir = lad.orlix_dir();
    library_with_backup(dir);
    const std::string backup = test::read_file(dir / "orlix.db.backup");
    replace_library(dir, stand_in);

    testing::internal::CaptureStdout();
    auto made = db::create_backup(*db::get_db_path());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), fmt::format("Cannot backup a database without the library: {}", stand_in.why));
    EXPECT_EQ(out, fmt::format("[DB Backup] ⚠️ Skipping backup - DB has no library: {}\n", stand_in.why));
    // Comparing bytes rather than projects shows that the refused backup did not rewrite the file
    // at all.
    EXPECT_EQ(test::read_file(dir / "orlix.db.backup"), backup);
  }
}

// The same empty file that counts as corrupted when a backup exists is accepted here, since there
// is nothing to restore. SQLite opens a zero-length file as an empty database.
TEST(LibraryFileHardening, WithoutABackupAnEmptyFileStartsTheLibrary) {
  test::TempLocalAppData lad;
  test::write_file(lad.orlix_dir() / "orlix.db", "");
  testing::internal::CaptureStdout();
  auto ready = db::check_and_restore_db(*db::get_db_path());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, db::LibraryOutcome::Ready);
  EXPECT_EQ(out, "[DB Check] ✅ Database integrity OK\n");
  EXPECT_TRUE(set_aside_beside(lad.orlix_dir()).empty());
}

// A library that is a link to a drive not mounted is out of reach: the start opens nothing, makes
// no file at the link's target or in its place, and keeps the link and the copies as they are.
TEST(LibraryFileHardening, ALinkToAMissingFileClosesTheLibraryAndMakesNothing) {
  test::TempLocalAppData lad;
  const fs::path dir = lad.orlix_dir();
  library_with_backup(dir);
  const std::string backup = test::read_file(dir / "orlix.db.backup");
  // Even the parent folder is never created, so checking for that folder later also catches a
  // start that made directories on the way to the target.
  const fs::path unmounted = lad.path() / "unmounted" / "orlix.db";
  fs::remove(dir / "orlix.db");
  fs::create_symlink(unmounted, dir / "orlix.db");
  db::LibraryAtStart at_start;
  testing::internal::CaptureStdout();
  auto ready = db::check_and_restore_db(*db::get_db_path(), at_start);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(ready);
  EXPECT_TRUE(at_start.closed);
  EXPECT_NE(at_start.closed_text.find(unmounted.string() + ", which is not there"), std::string::npos)
      << at_start.closed_text;
  EXPECT_NE(out.find("[DB Check] ❌ The library is a link to"), std::string::npos) << out;
  // is_symlink looks at the link itself; fs::exists would follow it and answer false for the
  // missing target.
  EXPECT_TRUE(fs::is_symlink(dir / "orlix.db"));
  EXPECT_EQ(fs::read_symlink(dir / "orlix.db"), unmounted);
  EXPECT_FALSE(fs::exists(unmounted.parent_path()));
  EXPECT_EQ(test::read_file(dir / "orlix.db.backup"), backup);
  EXPECT_TRUE(set_aside_beside(dir).empty());
}

TEST(LibraryFileHardening, LibraryOutOfReachIsReportedAndNothingMoves) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  // The fast style forks and runs the statement directly, so the child works on the folder and
  // modes prepared above instead of running the test again from its beginning.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* name;
    mode_t folder_mode;
    mode_t library_mode;
  };
  // Each case withholds one thing from the other user. In the first, the folder is open but the
  // 0600 file belongs to root; in the second, the file is open to everyone but nothing can be
  // created beside it in the 0755 folder.
  const Case cases[] = {
      {"the file may not be opened", 0777, 0600},
      {"the folder may not be written", 0755, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path dir = lad.orlix_dir();
    library_with_backup(dir);
    // Lets the other user pass through the outer folder, so that a refusal comes from the case's
    // own modes.
    ASSERT_EQ(::chmod(lad.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chmod((dir / "orlix.db").c_str(), c.library_mode), 0);
    ASSERT_EQ(::chmod((dir / "orlix.db.backup").c_str(), 0644), 0);
    const std::string library = test::read_file(dir / "orlix.db");
    const std::string backup = test::read_file(dir / "orlix.db.backup");

    // Groups are dropped before the user id, because after setuid the process may no longer change
    // them. Only exit code 0 with the exact message passes: 3 means the switch of user failed, 1
    // that the library was reported ready. The parent stays root and can read the files
    // afterwards.
    EXPECT_EXIT(
        {
          if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
          auto answer = db::check_and_restore_db(*db::get_db_path());
          std::fprintf(stderr, "%s\n", answer ? "ready" : answer.error().c_str());
          std::_Exit(answer ? 1 : 0);
        },
        testing::ExitedWithCode(0), "^Cannot open library: Permission denied\n$");

    EXPECT_EQ(test::read_file(dir / "orlix.db"), library);
    EXPECT_EQ(test::read_file(dir / "orlix.db.backup"), backup);
    EXPECT_TRUE(set_aside_beside(dir).empty());
  }
}

TEST(LibraryFileHardening, TwoInstancesBackingUpTogetherBothSucceed) {
  test::TempLocalAppData lad;
  library_with_backup(lad.orlix_dir());
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    // The child must leave through _Exit: returning would run the rest of the test twice and
    // destroy its copy of the temporary folder's object while the other instance still works
    // there.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::fclose(stdout);  // the backups' lines are not this test's subject
      int failures = 0;
      // Twenty-five rounds in each process make it likely that the two backups overlap; one failed
      // round is enough to fail the child.
      for (int n = 0; n < 25; ++n)
        if (!db::create_backup(*db::get_db_path())) ++failures;
      std::_Exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WIFEXITED comes first because the exit status means something only after a normal exit; a
    // child killed by a signal counts as failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an instance's backup failed";
  }
  EXPECT_EQ(projects_in(lad.orlix_dir() / "orlix.db.backup"), "t:Keep");
  // Both children have ended by now, so a temporary file found here was left behind and is not
  // still being written.
  for (const auto& e : fs::directory_iterator(lad.orlix_dir()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}
