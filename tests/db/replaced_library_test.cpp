// A library file replaced underneath the running program: its later writes would go to the old
// file and be lost at the stop, so each is refused with a clear text instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include "db/connection.hpp"
#include "db/library_replaced.hpp"
#include "db/transaction.hpp"
#include "db_test_util.hpp"
#include "library.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

using test::outcome;

// A refused write as outcome() renders it. The first refusal carries the restart advice after this
// text, later ones end here.
const std::string kRefused = std::string("error: ") + db::kLibraryReplacedText;
const std::string kFirstRefusal = kRefused + db::kRestartAdvice;

class ReplacedLibrary : public ::testing::Test {
 protected:
  test::FreshLibrary lib;
  db::Connection& conn() { return lib.conn(); }
  // Writes through the connection opened before the file was replaced, outside a transaction
  // unless the test began one.
  std::string write(const std::string& name) {
    return outcome(conn().exec("INSERT INTO tags (name, tag_type, created_at) VALUES ('" + name + "', 'user', 0)"));
  }
  // Opens the path anew, so it reads the file that stands there now, while conn() still holds the
  // old one.
  std::string count_in(const fs::path& file, const std::string& name) {
    auto other = test::open_db(file);
    return test::value(other, "SELECT COUNT(*) FROM tags WHERE name = '" + name + "'");
  }
  // A sync tool's replace: a copy written beside the file, renamed over it.
  void replace_by_copy() {
    const fs::path copy = lib.file().string() + ".sync";
    // Moves the log's rows into the main file first; copying the main file alone would otherwise
    // miss the row "before", which the test looks for in the copy.
    ASSERT_TRUE(conn().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    fs::copy_file(lib.file(), copy);
    fs::rename(copy, lib.file());
  }
};

TEST_F(ReplacedLibrary, WritesAreRefusedOnceAnotherFileStandsAtThePathAndTheFirstSaysToRestart) {
  ASSERT_EQ(write("before"), "ok");
  replace_by_copy();

  EXPECT_EQ(write("lost"), kFirstRefusal);
  EXPECT_EQ(write("lost"), kRefused) << "the advice to restart comes once";
  {
    auto tx = db::Transaction::begin(conn(), db::Transaction::Kind::Immediate);
    ASSERT_TRUE(tx) << tx.error();
    ASSERT_EQ(write("lost"), "ok") << "inside a transaction the refusal comes at the commit";
    // The commit is what gets refused, without the advice, since an earlier write already gave it.
    // No transaction may stay open afterwards.
    EXPECT_EQ(outcome(tx->commit()), kRefused);
  }
  EXPECT_FALSE(conn().in_transaction());
  // Reading goes on; nothing refused reached either file.
  EXPECT_EQ(test::value(conn(), "SELECT COUNT(*) FROM tags WHERE name = 'lost'"), "i:0");
  EXPECT_EQ(count_in(lib.file(), "before"), "i:1");
  EXPECT_EQ(count_in(lib.file(), "lost"), "i:0");
}

TEST_F(ReplacedLibrary, EachWayOfLosingTheFileIsNoticed) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> act;
    const char* answer;
  };
  const Case cases[] = {
      {"removed", [](const fs::path& f) { fs::remove(f); }, "refused"},
      {"moved away", [](const fs::path& f) { fs::rename(f, f.string() + ".old"); }, "refused"},
      {"a FIFO in its place",
       [](const fs::path& f) {
         fs::remove(f);
         // A plain open of a FIFO for reading blocks until a writer comes, so a check that opened
         // the path that way would hang here.
         ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
       },
       "refused"},
      {"a link to another file",
       [](const fs::path& f) {
         // The copy has the same bytes but is another file, so it is refused; the link to the very
         // file below leads back to the one the connection holds and passes.
         fs::copy_file(f, f.string() + ".other");
         fs::remove(f);
         fs::create_symlink(f.string() + ".other", f);
       },
       "refused"},
      {"a link to the very file",
       [](const fs::path& f) {
         fs::rename(f, f.string() + ".real");
         fs::create_symlink(f.string() + ".real", f);
       },
       "ok"},
      {"only touched", [](const fs::path& f) { fs::last_write_time(f, fs::file_time_type::clock::now()); }, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FreshLibrary fresh;
    // Opened before the file is touched, so the connection holds the original whatever the case
    // then does to the path.
    auto conn = test::open_db(fresh.file());
    ASSERT_TRUE(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    c.act(fresh.file());
    const std::string r = outcome(conn.exec("INSERT INTO tags (name, tag_type, created_at) VALUES ('x', 'user', 0)"));
    // Compares just the start, because a refusal may carry the restart advice. Another error is
    // kept as it is and shows in the failure message.
    EXPECT_EQ(r.starts_with(kRefused) ? "refused" : r, c.answer);
  }
}

// A memory database has no file at a path that could be replaced, so its writes must pass.
TEST(ReplacedDatabase, MemoryDatabasesAreLeftAlone) {
  auto conn = db::Connection::open(":memory:");
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(conn->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
}

}  // namespace
