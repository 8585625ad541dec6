// The library is its owner's alone: under the common umask 022 the program's folder is made
// 0700 and the library with its log and the log's index 0600; a start narrows what an earlier
// version left open, relative to the folder and never through a link, and says so in a line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/library_files.hpp"
#include "db/startup.hpp"
#include "platform/known_folders.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void write(const fs::path& p, const std::string& text, unsigned mode) {
  std::ofstream(p) << text;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// The process's umask for one scope.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

}  // namespace

TEST(LibraryPrivacy, MadeForTheOwnerAloneUnderUmask022) {
  Umask umask(022);
  test::TempLocalAppData lad;
  auto started = db::start_database({});
  ASSERT_TRUE(started.pool);
  auto lease = started.pool->get();
  ASSERT_TRUE(lease);
  // Something written, so that the log and its index are there while the library is open.
  ASSERT_TRUE((*lease)->exec("CREATE TABLE IF NOT EXISTS privacy_probe(x); INSERT INTO privacy_probe VALUES (1)"));
  const fs::path db = lad.orlix_dir() / "orlix.db";
  EXPECT_EQ(mode_of(lad.orlix_dir()), 0700u);
  for (const fs::path& p : {db, db::wal_path_for(db), db::shm_path_for(db), db::lock_path_for(db)})
    EXPECT_EQ(mode_of(p), 0600u) << p;
  // The folders the program makes inside it later lie behind the owner's folder.
  EXPECT_EQ(mode_of(*platform::orlix_data_dir()), 0700u);
}

TEST(LibraryPrivacy, AStartNarrowsWhatWasLeftOpenAndSaysSo) {
  Umask umask(022);
  test::TempLocalAppData lad;
  test::TempDir outside;
  const fs::path dir = lad.orlix_dir();
  ASSERT_TRUE(fs::create_directories(dir / "models"));
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  {
    auto first = db::start_database({});  // an earlier version's library...
  }
  const fs::path db = dir / "orlix.db";
  ASSERT_EQ(::chmod(db.c_str(), 0644), 0);  // ...left readable by everyone
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  write(dir / "notes.txt", "x", 0664);
  write(dir / "models" / "inside.bin", "x", 0644);
  // A link is never followed: the file it names keeps its mode.
  write(outside / "target", "theirs", 0644);
  fs::create_symlink(outside / "target", dir / "orlix.db.backup.previous");
  // A FIFO is passed over without waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  // Another user's file is left alone.
  const bool root = ::geteuid() == 0;
  if (root) {
    write(dir / "theirs.txt", "x", 0644);
    ASSERT_EQ(::chown((dir / "theirs.txt").c_str(), 65534, 65534), 0);
  }

  testing::internal::CaptureStdout();
  auto started = db::start_database({});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started.pool);
  const std::string line = "[Orlix] 🔒 Narrowed to the owner alone: ";
  const auto at = out.find(line);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string said = out.substr(at, out.find('\n', at) - at);
  for (const char* change : {"Orlix 0755 -> 0700", "orlix.db 0644 -> 0600", "notes.txt 0664 -> 0600"})
    EXPECT_NE(said.find(change), std::string::npos) << said;
  EXPECT_EQ(said.find("pipe"), std::string::npos) << said;
  EXPECT_EQ(said.find("theirs"), std::string::npos) << said;

  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(mode_of(dir / "notes.txt"), 0600u);
  EXPECT_EQ(mode_of(outside / "target"), 0644u);
  EXPECT_EQ(mode_of(dir / "pipe"), 0644u);
  EXPECT_EQ(mode_of(dir / "models" / "inside.bin"), 0644u);  // behind the folder, as it was
  if (root) {
    EXPECT_EQ(mode_of(dir / "theirs.txt"), 0644u);
  }
  fs::remove(dir / "orlix.db.backup.previous");

  // A start with nothing to narrow says nothing of it.
  started = {};
  testing::internal::CaptureStdout();
  started = db::start_database({});
  EXPECT_EQ(testing::internal::GetCapturedStdout().find(line), std::string::npos);
}

// The library is made 0600 before SQLite opens it, whatever the umask left, and an existing
// one, or a link in its place, is never replaced.
TEST(LibraryPrivacy, TheLibraryIsCreatedPrivateOnlyWhenMissing) {
  Umask umask(0277);
  test::TempDir dir;
  const fs::path db = dir / "orlix.db";
  ASSERT_TRUE(db::create_private_library(db));
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(fs::file_size(db), 0u);
  write(db, "kept", 0640);
  ASSERT_TRUE(db::create_private_library(db));
  EXPECT_EQ(mode_of(db), 0640u);
  std::ifstream in(db);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
  const fs::path link = dir / "linked.db";
  fs::create_symlink(dir / "nowhere", link);
  EXPECT_TRUE(db::create_private_library(link));  // there already: SQLite refuses the link itself
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}
