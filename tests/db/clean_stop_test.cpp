#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/clean_stop.hpp"
#include "db/copy_stamp.hpp"
#include "db/file.hpp"
#include "platform/file_copy.hpp"
#include "db_test_util.hpp"
#include "library.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

const std::string kSkipped =
    "[DB Check] ✅ Database unchanged since its full check at the last clean stop, full check skipped\n";
const std::string kChecked = "[DB Check] ✅ Database integrity OK\n";

// A migrated library with one project whose name is easy to find in the file's bytes.
fs::path make_library() {
  const fs::path path = *db::get_db_path();
  db::Connection conn = test::quiet_migrated(path);
  EXPECT_TRUE(
      conn.exec("INSERT INTO projects (name, path, uuid) VALUES ('MarkerProjectName', '/p/Marker.uproject', 'u-1')"));
  return path;
}

std::string project_name(const fs::path& db_path) {
  db::Connection conn = test::open_db(db_path);
  return test::value(conn, "SELECT name FROM projects");
}

std::string clean_stop() {
  testing::internal::CaptureStdout();
  auto r = db::write_stop_copy(*db::get_db_path());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r) << r.error();
  return out;
}

std::string start() {
  testing::internal::CaptureStdout();
  auto r = db::check_and_restore_db(*db::get_db_path());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r && *r != db::LibraryOutcome::New) << out;
  return out;
}

struct timespec mtime_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

void set_mtime(const fs::path& p, const struct timespec& t) {
  const struct timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Overwrites the first occurrence of `from` in the file by `to` (same length) in place, as a
// program that is not SQLite would, and gives the file back its modification time.
void edit_bytes_in_place(const fs::path& p, const std::string& from, const std::string& to) {
  const auto before = mtime_of(p);
  const std::string bytes = test::read_file(p);
  const auto at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  const int fd = ::open(p.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, to.data(), to.size(), static_cast<off_t>(at)), static_cast<ssize_t>(to.size()));
  ::close(fd);
  set_mtime(p, before);
}

}  // namespace

TEST(CleanStop, StartAfterACleanStopSkipsTheFullCheckUntilTheLibraryChanges) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_library();
  const fs::path backup = db::pending_backup_path_for(db_path);

  const std::string stopped = clean_stop();
  EXPECT_NE(stopped.find("[DB Backup] ✅ Backup created: "), std::string::npos) << stopped;
  const auto stamp = db::read_copy_stamp(backup);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(db::read_library_stamp(db_path), (db::LibraryStamp{stamp->generation, stamp->session}));
  EXPECT_EQ(start(), kSkipped);
  // Skipping reads nothing that would change the file: the next start skips as well.
  EXPECT_EQ(start(), kSkipped);

  // A second stop of an unchanged library writes nothing, whether its copy is pending or checked.
  const std::string unchanged = "[DB Backup] ✅ Backup is current: the library is unchanged since its newest copy\n";
  const auto backup_time = mtime_of(backup);
  EXPECT_EQ(clean_stop(), unchanged);
  EXPECT_EQ(mtime_of(backup).tv_nsec, backup_time.tv_nsec);
  EXPECT_EQ(mtime_of(backup).tv_sec, backup_time.tv_sec);
  ASSERT_EQ(db::check_pending_backup(*db::get_db_path()), db::PendingBackup::Promoted);
  EXPECT_EQ(clean_stop(), unchanged);

  // A write by this program after the stop: the pages are checked, and the next stop copies it
  // under a newer generation.
  {
    db::Connection conn = test::open_db(db_path);
    ASSERT_TRUE(conn.exec("UPDATE projects SET name = 'Renamed'"));
  }
  EXPECT_EQ(start(), kChecked);
  EXPECT_NE(clean_stop().find("[DB Backup] ✅ Backup created: "), std::string::npos);
  EXPECT_EQ(project_name(backup), "t:Renamed");
  EXPECT_EQ(db::read_copy_stamp(backup)->generation, stamp->generation + 1);
  EXPECT_EQ(start(), kSkipped);
  // The checked copy of the first stop stays the backup until the new one passes its check.
  EXPECT_EQ(project_name(db::backup_path_for(db_path)), "t:MarkerProjectName");
}

TEST(CleanStop, AnyOtherStateOfTheLibraryOrItsCopyRunsTheCheck) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& db_path)> change;
  };
  const Case cases[] = {
      {"a byte changed by another program, its modification time put back",
       [](const fs::path& db) { edit_bytes_in_place(db, "MarkerProjectName", "MarkerProjectNamf"); }},
      {"a crash: writes left in the log",
       [](const fs::path& db) {
         const pid_t pid = ::fork();
         if (pid == 0) {
           auto conn = db::Connection::open(db);
           if (!conn || !conn->exec("UPDATE projects SET name = 'Crashed'")) ::_exit(1);
           ::_exit(0);  // no close: the log keeps the write, as after a kill
         }
         int status = 0;
         ::waitpid(pid, &status, 0);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         ASSERT_GT(fs::file_size(db::wal_path_for(db)), 0u);
       }},
      {"the library written and closed after the stop",
       [](const fs::path& db) {
         db::Connection conn = test::open_db(db);
         ASSERT_TRUE(conn.exec("UPDATE projects SET name = 'Later'"));
       }},
      {"the copy's stamp cut off",
       [](const fs::path& db) {
         const fs::path copy = db::pending_backup_path_for(db);
         fs::resize_file(copy, fs::file_size(copy) - 1);
       }},
      {"a link in place of the copy",
       [](const fs::path& db) {
         const fs::path copy = db::pending_backup_path_for(db);
         fs::rename(copy, db.string() + ".elsewhere");
         fs::create_symlink(db.string() + ".elsewhere", copy);
       }},
      {"a FIFO in place of the copy",
       [](const fs::path& db) {
         const fs::path copy = db::pending_backup_path_for(db);
         fs::remove(copy);
         ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempLocalAppData lad;
    const fs::path db_path = make_library();
    clean_stop();
    c.change(db_path);
    EXPECT_EQ(start(), kChecked);
  }
}

TEST(CleanStop, TheSameBytesInAnotherFileAreTheSameLibrary) {
  // The same bytes in another file (a sync tool's rename, the folder moved to another disk): the
  // checksum, not the inode, says it is the library its copy came from.
  test::TempLocalAppData lad;
  const fs::path db_path = make_library();
  clean_stop();
  const fs::path copy = db_path.string() + ".copy";
  fs::copy_file(db_path, copy);
  fs::rename(copy, db_path);
  const std::string out = start();
  EXPECT_EQ(out, kSkipped);
  EXPECT_EQ(project_name(db_path), "t:MarkerProjectName");
  for (const auto& entry : fs::directory_iterator(db_path.parent_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("orlix.db.corrupt-")) << entry.path();
}

TEST(CleanStop, DamageThatKeepsTheFileTimesIsStillFoundAndRestored) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_library();
  clean_stop();
  ASSERT_EQ(db::check_pending_backup(*db::get_db_path()), db::PendingBackup::Promoted);
  // Page 2 onwards overwritten with garbage, the modification time put back.
  const auto before = mtime_of(db_path);
  const std::string bytes = test::read_file(db_path);
  ASSERT_GT(bytes.size(), 8192u);
  test::write_file(db_path, bytes.substr(0, 4096) + std::string(bytes.size() - 4096, '\x5a'));
  set_mtime(db_path, before);

  testing::internal::CaptureStdout();
  auto r = db::check_and_restore_db(*db::get_db_path());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r && *r != db::LibraryOutcome::New) << out;
  EXPECT_EQ(out.find(kSkipped), std::string::npos) << out;
  EXPECT_NE(out.find("[DB Check] ❌ Database is corrupted: "), std::string::npos) << out;
  EXPECT_NE(out.find("[DB Check] ✅ Successfully restored from backup\n"), std::string::npos) << out;
  EXPECT_EQ(project_name(db_path), "t:MarkerProjectName");
  // The restored library holds its copy's pages: the start after it needs no check.
  EXPECT_EQ(start(), kSkipped);
}

TEST(CleanStop, WhileAnotherConnectionKeepsWritesInTheLogTheCopyHoldsThem) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_library();
  db::Connection writer = test::open_db(db_path);
  ASSERT_TRUE(writer.exec("PRAGMA wal_autocheckpoint = 0; UPDATE projects SET name = 'InTheLog'"));
  db::Connection reader = test::open_db(db_path);
  ASSERT_TRUE(reader.exec("BEGIN; SELECT COUNT(*) FROM projects;"));
  EXPECT_NE(clean_stop().find("[DB Backup] ✅ Backup created: "), std::string::npos);
  const fs::path pending = db::pending_backup_path_for(db_path);
  ASSERT_TRUE(db::read_copy_stamp(pending));
  EXPECT_EQ(db::verify_copy_pages(pending, *db::read_copy_stamp(pending)).verdict, db::CopyPages::Match);
  EXPECT_EQ(project_name(pending), "t:InTheLog");
}

TEST(CleanStop, TheRecordReadsBackOnlyFromItsOwnText) {
  const db::CleanStop stop{
      {.device = 2049,
       .inode = 1234567,
       .size = 4096 * 300,
       .mtime_ns = 1'765'000'000'123'456'789,
       .ctime_ns = -5,
       .change_counter = 4'000'000'000u},
      {.device = 2049, .inode = 7, .size = 4096, .mtime_ns = 1, .ctime_ns = 2, .change_counter = 3}};
  const std::string text = db::clean_stop_text(stop);
  EXPECT_EQ(db::parse_clean_stop(text), stop);
  db::CleanStop janitor_clean = stop;
  janitor_clean.janitor_clean = true;
  EXPECT_EQ(db::parse_clean_stop(db::clean_stop_text(janitor_clean)), janitor_clean);
  EXPECT_EQ(db::clean_stop_text(janitor_clean), text + "janitor clean\n");
  db::CleanStop with_previous = janitor_clean;
  with_previous.previous = db::FileIdentity{.device = 2049, .inode = 8, .size = 4096, .mtime_ns = 4, .ctime_ns = 5};
  EXPECT_EQ(db::parse_clean_stop(db::clean_stop_text(with_previous)), with_previous);
  EXPECT_EQ(db::clean_stop_text(with_previous), text + "previous 2049 8 4096 4 5 0\njanitor clean\n");
  const std::string refused[] = {
      "",
      text.substr(0, text.size() - 1),                                           // the last line unfinished
      text + "library 1 2 3 4 5 6\n",                                            // a line more
      text + "janitor clean\njanitor clean\n",                                   // two more
      text + "janitor cleaned\n",                                                // not the clean-up's line
      text + "previous 1 2 3\n",                                                 // a previous copy a number short
      text + "janitor clean\nprevious 1 2 3 4 5 6\n",                            // the lines in the other order
      "orlix-clean-stop 2" + text.substr(18),                                    // another version
      "orlix-clean-stop 1\nlibrary 1 2 3 4 5\nbackup 1 2 3 4 5 6\n",             // a number short
      "orlix-clean-stop 1\nlibrary 1 2 3 4 5 6 7\nbackup 1 2 3 4 5 6\n",         // a number more
      "orlix-clean-stop 1\nlibrary -1 2 3 4 5 6\nbackup 1 2 3 4 5 6\n",          // a negative device
      "orlix-clean-stop 1\nlibrary 1 2 3 4 5 4294967296\nbackup 1 2 3 4 5 6\n",  // counter out of range
      "orlix-clean-stop 1\nlibrary 1 2 3x 4 5 6\nbackup 1 2 3 4 5 6\n",
      "orlix-clean-stop 1\nbackup 1 2 3 4 5 6\nlibrary 1 2 3 4 5 6\n",                           // lines swapped
      std::string("orlix-clean-stop 1\nlibrary 1 2 3 4 5 6") + '\0' + "\nbackup 1 2 3 4 5 6\n",  // a NUL byte
  };
  for (const auto& bad : refused) EXPECT_EQ(db::parse_clean_stop(bad), std::nullopt) << testing::PrintToString(bad);
}

// A copy's stamp is read back only from the bytes this program wrote, and its checksum tells one
// changed byte anywhere in the pages, a NUL among them included.
TEST(CopyStamp, ReadsBackOnlyItsOwnBytesAndItsChecksumFindsAnyChangedByte) {
  const db::CopyStamp stamp{
      .generation = 7, .session = 42, .page_bytes = 8192, .checksum = 0x1234, .janitor_clean = true};
  const std::string bytes = db::copy_stamp_bytes(stamp);
  ASSERT_EQ(bytes.size(), db::kCopyStampBytes);
  EXPECT_EQ(db::parse_copy_stamp(bytes), stamp);
  std::vector<std::string> refused{bytes.substr(1), bytes + "x", std::string(db::kCopyStampBytes, '\0')};
  for (std::size_t at : {std::size_t{0}, std::size_t{20}, std::size_t{100}, db::kCopyStampBytes - 1}) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 1);
    refused.push_back(flipped);
  }
  for (const auto& bad : refused) EXPECT_EQ(db::parse_copy_stamp(bad), std::nullopt);

  // A file whose length disagrees with the stamp's, a link, a FIFO: no stamp.
  test::TempDir dir;
  std::string pages(8192, 'p');
  pages[100] = '\0';
  test::write_file(dir / "copy", pages);
  auto written = db::stamp_file(dir / "copy", {.generation = 3, .session = 9});
  ASSERT_TRUE(written);
  const auto read = db::read_copy_stamp(dir / "copy");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->page_bytes, 8192u);
  EXPECT_EQ(db::verify_copy_pages(dir / "copy", *read).verdict, db::CopyPages::Match);
  for (std::size_t at : {std::size_t{0}, std::size_t{100}, std::size_t{8191}}) {
    std::string changed = pages;
    changed[at] = static_cast<char>(changed[at] ^ 0x40);
    test::write_file(dir / "changed", changed + test::read_file(dir / "copy").substr(8192));
    EXPECT_EQ(db::verify_copy_pages(dir / "changed", *read).verdict, db::CopyPages::Differ) << at;
  }
  test::write_file(dir / "longer", test::read_file(dir / "copy") + "x");
  EXPECT_FALSE(db::read_copy_stamp(dir / "longer"));
  fs::create_symlink(dir / "copy", dir / "link");
  EXPECT_FALSE(db::read_copy_stamp(dir / "link"));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(db::read_copy_stamp(dir / "fifo"));
}

// A copy holds the first pages of its source byte for byte, across the pieces it is copied and
// read back in, and its stamp's checksum is that of what it holds: made in the kernel on one file
// system, and from another file system (where the kernel may refuse, and the pages go through a
// buffer). A source shorter than the pages asked for leaves no copy.
TEST(CopyStamp, ACopyHoldsItsSourcesPagesWhereverTheyLieAndItsStampDescribesThem) {
  test::TempDir dir;
  std::string pages((std::size_t{9} << 20) + 4096 * 3, '\0');
  for (std::size_t i = 0; i < pages.size(); i += 4093) pages[i] = static_cast<char>('a' + i % 26);
  const std::string source_bytes = pages + "tail that is not copied";
  std::vector<fs::path> sources{dir / "source"};
  std::optional<test::TempDir> other_disk;
  if (fs::is_directory("/dev/shm")) sources.push_back(other_disk.emplace("/dev/shm") / "source");
  for (const fs::path& source : sources) {
    SCOPED_TRACE(source.string());
    test::write_file(source, source_bytes);
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const fs::path copy = dir / "copy";
    fs::remove(copy);
    auto written = db::write_stamped_copy(fd, pages.size(), copy, {.generation = 5, .session = 11});
    ASSERT_TRUE(written) << written.error().text;
    const std::string held = test::read_file(copy);
    ASSERT_EQ(held.size(), pages.size() + db::kCopyStampBytes);
    EXPECT_TRUE(held.compare(0, pages.size(), pages) == 0);
    const auto stamp = db::read_copy_stamp(copy);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(*stamp, *written);
    EXPECT_EQ(stamp->page_bytes, pages.size());
    EXPECT_EQ(db::verify_copy_pages(copy, *stamp).verdict, db::CopyPages::Match);

    const fs::path cut = dir / "cut";
    auto short_source = db::write_stamped_copy(fd, source_bytes.size() + 4096, cut, {.generation = 5, .session = 11});
    EXPECT_FALSE(short_source);
    EXPECT_FALSE(fs::exists(cut));
    ::close(fd);
  }
}

// Reading the library beside the pool (its identity, its header, the stop's copy, the read in
// order before a check) must leave the pool's locks in place: POSIX drops every lock a process
// holds on a file when any of its descriptors for it closes, and without the shared lock another
// program that opens and closes the library takes itself for the last user and removes the log,
// with the writes the pool still makes into it.
TEST(CleanStop, ReadingTheLibraryBesideThePoolLeavesItsLocksToKeepTheLogInPlace) {
  test::TempLocalAppData lad;
  const fs::path db_path = make_library();
  db::Connection pool_side = test::open_db(db_path);
  ASSERT_TRUE(pool_side.exec("PRAGMA journal_mode = WAL"));
  ASSERT_TRUE(pool_side.exec("PRAGMA wal_autocheckpoint = 0"));
  ASSERT_TRUE(pool_side.exec("CREATE TABLE marks (n INTEGER)"));
  ASSERT_TRUE(pool_side.exec("INSERT INTO marks VALUES (1)"));

  for (int round = 0; round < 2; ++round) {  // the second round reads through the kept descriptor
    ASSERT_TRUE(db::identify_file(db_path, db::Identify::WithHeader));
    const fs::path copy = lad.path() / fmt::format("copy-{}", round);
    ASSERT_TRUE(platform::copy_file_to_new(db_path, copy));
    EXPECT_EQ(fs::file_size(copy), fs::file_size(db_path)) << "a copy through the kept descriptor is whole";
  }
  const std::string other_program = fmt::format("sqlite3 '{}' 'SELECT COUNT(*) FROM marks' > /dev/null",
                                                db_path.string());
  ASSERT_EQ(std::system(other_program.c_str()), 0);
  EXPECT_TRUE(fs::exists(db_path.string() + "-wal")) << "another program removed the library's log";
  ASSERT_TRUE(pool_side.exec("INSERT INTO marks VALUES (2)"));
  db::Connection later = test::open_db(db_path);
  EXPECT_EQ(test::value(later, "SELECT COUNT(*) FROM marks"), "i:2");
}
