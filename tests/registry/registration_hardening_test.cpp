// Registration and the `.uproject` writer against files that are not what they seem: a FIFO
// where the project file was, one file reached by several spellings, numbers beyond double
// range, and files that belong to another user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "registry/commands.hpp"
#include "registry/pending_writes.hpp"
#include "registry/project_collections.hpp"
#include "registry/registration.hpp"
#include "registry/uproject.hpp"
#include "registry_fixture.hpp"
#include "command_calls.hpp"

using namespace orlix;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class RegistrationHardening : public test::RegistryLibrary {
 protected:
  // The answer keeps the type prefix of value(), so one project reads as i:1.
  std::string count() { return value("SELECT COUNT(*) FROM projects"); }

  // Runs `work` on a thread of its own and answers whether it finished within 2 s. One that
  // hangs in the open of the FIFO is released by a writer's open, so the test ends either way.
  static bool finishes_promptly(const fs::path& fifo, const std::function<void()>& work) {
    // Launched on a real thread; a deferred task would run only inside the wait and could block
    // the test itself.
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(2s) == std::future_status::ready) return true;
    // A non-blocking open for writing fails while nobody is opening the FIFO for reading, so it is
    // tried again every 50 ms, up to 100 times. Once it succeeds, the blocked reader gets past its
    // open, and the close gives it end of file. Several rounds are needed if the work opens the
    // FIFO more than once.
    for (int i = 0; i < 100 && done.wait_for(50ms) != std::future_status::ready; ++i) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    done.wait();
    return false;
  }

  // Whether another connection can take the write lock at once.
  bool write_lock_free() {
    db::Connection other = test::open_db(library.file());
    (void)other.exec("PRAGMA busy_timeout = 0");
    // BEGIN IMMEDIATE asks for the write lock at once, where a plain BEGIN would wait for the
    // first write. With a busy timeout of 0, a lock held elsewhere shows as an error right away
    // and not after a delay.
    const bool free = other.exec("BEGIN IMMEDIATE").has_value();
    (void)other.exec("ROLLBACK");
    return free;
  }
};

}  // namespace

TEST_F(RegistrationHardening, FifoAtTheOldPlaceNeverHoldsTheWriteLock) {
  const fs::path original = make_project("Game");
  const std::int64_t id = register_project(original);
  // Registration has stamped the original, so the copy carries the same UUID. Registering the copy
  // therefore leads to the row of the original and to a look at its old path.
  fs::copy(dir / "Game", dir / "Copy", fs::copy_options::recursive);
  fs::remove(original);
  // The old path still exists, but a plain open for reading would block until a writer comes. If
  // that happened inside the transaction, the write lock would be held for as long.
  ASSERT_EQ(::mkfifo(original.c_str(), 0644), 0);
  const fs::path copy = dir / "Copy" / "Game.uproject";

  // Starts as an error, so an answer that was never filled in cannot pass for a success.
  std::expected<std::int64_t, std::string> answer = std::unexpected("not run");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(finishes_promptly(original, [&] { answer = try_register(copy); }));
  const std::string err = testing::internal::GetCapturedStderr();
  // The old place holds no project file any more: the row follows the copy.
  ASSERT_TRUE(answer) << answer.error();
  // The same id shows that the row was moved to the new path and no second project was added.
  EXPECT_EQ(*answer, id);
  EXPECT_EQ(value("SELECT path FROM projects"), "t:" + copy.string());
  EXPECT_NE(
      err.find(
          "[UpsertProject] ⚠️ Помилка читання UUID з оригіналу: Cannot read file: not a regular file"),
      std::string::npos)
      << err;
  EXPECT_TRUE(write_lock_free());
}

TEST_F(RegistrationHardening, EveryReaderOfProjectFilesRefusesAFifoWithoutWaiting) {
  const fs::path fifo = dir / "Game" / "Game.uproject";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The row and the waiting write below give anchoring, self-healing and the pending pass a reason
  // to open the FIFO; without them these could pass by having nothing to do.
  const std::int64_t id = insert_row(fifo.string(), kId);
  (void)registry::add_pending_uuid_write(conn, id, kId, fifo.string(), "File is locked: earlier");

  struct Case {
    const char* name;
    std::function<void()> work;
  };
  // The work runs on another thread and uses conn and id by reference. That holds because
  // finishes_promptly returns only after the work has ended, even when it was too slow.
  const Case cases[] = {
      {"read_project_uuid",
       [&] { EXPECT_EQ(registry::read_project_uuid(fifo.string()).error(), "Cannot read file: not a regular file"); }},
      {"write_project_uuid",
       [&] {
         EXPECT_EQ(registry::write_project_uuid(fifo.string(), kId).kind(), registry::UuidWriteOutcome::Kind::Failed);
       }},
      {"anchoring", [&] { EXPECT_FALSE(registry::anchor_project(conn, id)); }},
      {"self-healing", [&] { EXPECT_EQ(registry::self_heal_project_uuids(conn).healed, 0u); }},
      {"pending writes", [&] { EXPECT_EQ(registry::process_pending_uuid_writes(conn).success, 0u); }},
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(finishes_promptly(fifo, c.work));
  }
  // The text is dropped, but the capture has to be ended: gtest allows only one capture of a
  // stream at a time.
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
}

TEST_F(RegistrationHardening, OneFileUnderAnotherSpellingIsTheSameProject) {
  const fs::path p = make_project("Game");
  const std::int64_t id = register_project(p);
  const std::string uuid = file_uuid(p);
  const std::string stamped = test::read_file(p);
  fs::create_directory_symlink(dir / "Game", dir / "Linked");

  // The same file through a symbolic link, doubled slashes, dot segments and a step up and back.
  // Compared as plain text, each of them differs from the stored path.
  const std::string spellings[] = {
      (dir / "Linked" / "Game.uproject").string(),
      dir.path().string() + "//Game//Game.uproject",
      dir.path().string() + "/./Game/./Game.uproject",
      dir.path().string() + "/Game/../Game/Game.uproject",
  };
  testing::internal::CaptureStdout();
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(register_project(spelling), id);
    EXPECT_EQ(file_uuid(p), uuid);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // The word is Ukrainian for "copy". It must be missing from the log, since a second spelling of
  // one file is no copy of it.
  EXPECT_EQ(out.find("КОПІЮ"), std::string::npos) << out;
  EXPECT_EQ(count(), "i:1");
  // The row keeps the path of the first registration; a later spelling does not replace it.
  EXPECT_EQ(value("SELECT path FROM projects"), "t:" + p.string());
  EXPECT_EQ(test::read_file(p), stamped);
}

TEST_F(RegistrationHardening, NumberBeyondDoubleRangeIsInvalidJson) {
  const fs::path p = dir / "Game" / "Game.uproject";
  // 1e400 is well-formed JSON but beyond the largest double, about 1.8e308. Stamping rewrites the
  // file, and a number that cannot be held could not be written back as it was.
  const std::string text = "{\"EngineAssociation\": \"5.3\", \"Scale\": 1e400}";
  test::write_file(p, text);

  auto read = registry::read_project_uuid(p.string());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Invalid JSON: ")) << read.error();
  testing::internal::CaptureStdout();
  const auto written = registry::write_project_uuid(p.string(), kId);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(written.kind(), registry::UuidWriteOutcome::Kind::Failed);
  EXPECT_TRUE(written.message().starts_with("Invalid JSON: ")) << written.message();
  // A refused write leaves the file exactly as it was, byte for byte.
  EXPECT_EQ(test::read_file(p), text);

  // Registration goes on by path key; the file keeps its content.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto id = try_register(p);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(count(), "i:1");
}

// ----- Owner and group of a stamped file -------------------------------------------------------

namespace {

constexpr uid_t kNobody = 65534;

// The word struct is needed, as the function stat hides the type of the same name. The result
// starts zeroed, so a failed call gives zeros and not leftover memory.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

}  // namespace

TEST_F(RegistrationHardening, StampingKeepsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  const fs::path p = make_project("Game");
  // The two ids differ from each other and from root's 0, so a file that fell back to its writer's
  // ids, or had them swapped, would show. They need no account behind them.
  ASSERT_EQ(::chown(p.c_str(), 4242, 4343), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0664), 0);

  testing::internal::CaptureStdout();
  EXPECT_EQ(registry::write_project_uuid(p.string(), kId), registry::UuidWriteOutcome::written());
  testing::internal::GetCapturedStdout();
  const struct stat st = stat_of(p);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  // The mask drops the file type bits, which st_mode holds together with the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(file_uuid(p), kId);
}

TEST_F(RegistrationHardening, AnotherUsersFileIsStampedInPlaceAfterItsBackup) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  // The fast style forks and goes straight on in the child, which so finds the files made above;
  // the threadsafe style would run the test again from its start, with new folders. In the child,
  // groups and group id are given up before the user id, because without root they could no longer
  // be changed.
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path p = make_project("Game");
  const std::string original = test::read_file(p);
  // Root's file, writable by everyone; the folders are open to the other user.
  ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
  // The other user needs write access to the folders too, as the backup is a new file that it
  // creates.
  for (const fs::path& d : {dir.path(), p.parent_path(), library.root(), library.file().parent_path()})
    ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
  const std::string backup = *registry::uproject_backup_path(p.string());

  // The other user may write the file but not give a new file to root.
  EXPECT_EXIT(
      {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) std::_Exit(3);
        const auto outcome = registry::write_project_uuid(p.string(), kId);
        std::fprintf(stderr, "%s\n", registry::to_string(outcome).c_str());
        std::_Exit(outcome == registry::UuidWriteOutcome::written() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "Written");

  const struct stat st = stat_of(p);
  // A replaced file would belong to the user who wrote it. Root still being the owner while the
  // UUID is new shows that the existing file was written to.
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(file_uuid(p), kId);
  // The backup holds the text from before the stamp, which matters here because writing in place
  // overwrites the only other copy.
  EXPECT_EQ(test::read_file(backup), original);
  EXPECT_FALSE(fs::exists(p.parent_path() / "Game.uproject.tmp"));
}

// ----- The command ---------------------------------------------------------------------------

TEST(UpsertCommandPaths, RelativeProjectPathIsRefused) {
  test::TempLocalAppData app_data;
  test::TempDir dir;
  test::FakeMounts mounts{{"/"}};
  const fs::path library = app_data.orlix_dir() / "orlix.db";
  // The database is created and migrated first, and this connection closed, before the pool opens
  // the same file.
  test::quiet_migrated(library).close();
  shell::Shell sh{2};
  sh.manage(db::DbPool::create(library).value());
  shell::register_table(sh, registry::registry_commands());
  test::write_file(dir / "Game" / "Game.uproject", test::uproject_text());

  // Relative to the working folder, the file exists: it is refused all the same.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  auto r = test::call_command(sh, "upsert_project_in_db",
                              Json{{"projectPath", "Game/Game.uproject"}, {"projectName", "Game"}});
  fs::current_path(cwd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Project path must be absolute: Game/Game.uproject");
  // The refusal comes before any stamping, so the file still has its first text.
  EXPECT_EQ(test::read_file(dir / "Game" / "Game.uproject"), test::uproject_text());
}
