/*
 * Runs db::start_database on a temporary library folder and checks the lines it prints, the files
 * it leaves and whether the library it returns takes writes. Each test sets up a TempLocalAppData
 * before anything else, because the start is given no path and its files are looked for under
 * orlix_dir(). Earlier states of the folder, such as a damaged library or files set aside, are
 * planted before the start under test. Printed output is captured around the calls and searched,
 * with in_order comparing lines as a sequence that may have gaps.
 */
#include <gtest/gtest.h>

#include "db/file.hpp"
#include "db/startup.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Positions of the lines in order; npos where a line is missing or out of order.
bool in_order(const std::string& out, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const auto& line : lines) {
    // The newline ties a match to the end of a printed line, so "version: 3" does not match
    // "version: 31". Nothing ties it to the start, and lines not listed may stand between two
    // matches.
    at = out.find(line + "\n", at);
    if (at == std::string::npos) {
      ADD_FAILURE() << "missing or out of order: " << line << "\n---\n" << out;
      return false;
    }
    // Stops on the newline just matched, so a line listed twice must also be printed twice.
    at += line.size();
  }
  return true;
}

}  // namespace

TEST(StartDatabase, FirstStartCreatesTheLibraryAndPrintsItsLinesInOrder) {
  test::TempLocalAppData lad;
  const std::string path = (lad.orlix_dir() / "orlix.db").string();
  testing::internal::CaptureStdout();
  auto started = db::start_database({});
  std::string out = testing::internal::GetCapturedStdout();
  auto& pool = started.pool;
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->size(), 8u);
  EXPECT_TRUE(in_order(
      out,
      {
          "[Orlix] 🔧 Підготовка пулу з'єднань з БД...",
          "[Orlix] 📄 Використовуємо БД за шляхом: " + path,
          "[Orlix] 🔍 Перевірка цілісності БД...",
          "[DB Check] 📂 Database does not exist yet (first run)",
          "[Orlix] ✅ БД готова до роботи",
          "[Orlix DB] 📂 Шлях до БД: " + path,
          "[DB Migration] 📊 Current schema version: 0",
          "[DB Migration] ✅ Initial schema version set to 1",
          "[DB Migration] ✅ Schema version updated to 27",
          "[DB Migration] ✅ Schema version updated to 28",
          "[DB Migration] ✅ Schema version updated to 29",
          "[DB Migration] ✅ Schema version updated to 30",
          "[DB Migration] ✅ Schema version updated to 31",
          "[Orlix DB] ✅ БД ініціалізовано успішно",
          "[Orlix DB] ✅ Таблиця 'collections' існує",
          "[Orlix DB] ✅ Таблиця 'asset_collections' існує",
          "[Orlix] 🧱 Початкова ініціалізація БД завершена, таблиці створено.",
          "[Orlix] 🚀 Пул з'єднань з БД створено (max_size=8, timeout=3s)",
      }));
  // The expected text ends at the comma after assets_fts, so tables that sort later can change
  // without touching this check, while a new one sorting among these six breaks it.
  EXPECT_NE(
      out.find(
          "[Orlix DB] 📊 Створені таблиці: [\"asset_collections\", \"asset_content_sizes\", \"asset_tags\", \"asset_type_counts\", \"assets\", \"assets_fts\","),
      std::string::npos);
  auto lease = pool->get();
  ASSERT_TRUE(lease);
  EXPECT_EQ(test::value(**lease, "SELECT MAX(version) FROM schema_version"),
            fmt::format("i:{}", db::kSchemaVersionLatest));

  // The next start finds a healthy library; a backup made now restores it after damage.
  lease = pool->get();
  // pool is a reference to started.pool, so it is empty from here until the second start fills
  // started again.
  started = {};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(db::create_backup(*db::get_db_path()));
  started = db::start_database({});
  out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(in_order(out, {"[DB Check] ✅ Database integrity OK", "[Orlix] ✅ БД готова до роботи",
                             fmt::format("[DB Migration] 📊 Current schema version: {}", db::kSchemaVersionLatest)}));
}

TEST(StartDatabase, ANewLibraryOnlyInAnEmptyFolderElseOnlyByTheUsersChoice) {
  test::TempLocalAppData lad;
  const fs::path dir = lad.orlix_dir();
  // 4096 bytes of one letter lack the header an SQLite file begins with, so the file is there but
  // cannot be read as a library.
  const std::string garbage(4096, 'z');
  test::write_file(dir / "orlix.db", garbage);
  test::write_file(dir / "orlix.db.corrupt-7", "set aside earlier");
  {
    // A damaged library and no copy: nothing is begun afresh while a file may hold the library.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto started = db::start_database({});
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.session);
    EXPECT_TRUE(started.session->closed()) << out;
    for (const char* line :
         {"No file can stand in for the library", " - orlix.db: the library, which cannot be used",
          " - orlix.db.corrupt-7: a file set aside earlier, which may hold a library", "orlix --new-library"})
      EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    EXPECT_EQ(out.find("starting fresh"), std::string::npos) << out;
    auto lease = started.pool->get();
    ASSERT_TRUE(lease);
    // The pool still leases a connection while the session is closed, but a write through it must
    // fail. The same INSERT succeeds at the end of the test, so the refusal comes from the closed
    // library and not from the SQL.
    EXPECT_FALSE((*lease)->exec("INSERT INTO projects (name, path, uuid, engine_version, indexed_at, asset_count) "
                                "VALUES ('p', 'C:\\P\\p.uproject', 'p', '5.3', 0, 0)"));
  }
  // Read after the block, when started is gone, so a change made while it shuts down would show as
  // well.
  EXPECT_EQ(test::read_file(dir / "orlix.db"), garbage);
  EXPECT_EQ(test::read_file(dir / "orlix.db.corrupt-7"), "set aside earlier");

  // The user's choice: every earlier file moves into a dated folder beside the library, none is removed.
  testing::internal::CaptureStdout();
  auto started = db::start_database({}, {.new_library = true});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(started.session->closed()) << out;
  fs::path earlier;
  // The end of the folder's name is not known beforehand, so the prefix finds it; earlier stays
  // empty if no folder was made.
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("orlix.db.earlier-")) earlier = entry.path();
  ASSERT_FALSE(earlier.empty()) << out;
  EXPECT_EQ(test::read_file(earlier / "orlix.db"), garbage);
  EXPECT_EQ(test::read_file(earlier / "orlix.db.corrupt-7"), "set aside earlier");
  // The move has to come first: with orlix.db out of the way the check reports a first run and
  // migration begins at version 0.
  EXPECT_TRUE(in_order(out, {"[DB Check] 📦 Moved orlix.db into " + earlier.string(),
                             "[Orlix] 📂 A new library, as asked: every earlier file is in " + earlier.string(),
                             "[DB Check] 📂 Database does not exist yet (first run)",
                             "[DB Migration] 📊 Current schema version: 0"}));
  auto lease = started.pool->get();
  ASSERT_TRUE(lease);
  EXPECT_TRUE((*lease)->exec("INSERT INTO projects (name, path, uuid, engine_version, indexed_at, asset_count) "
                             "VALUES ('p', 'C:\\P\\p.uproject', 'p', '5.3', 0, 0)"));
}

TEST(StartDatabaseDeathTest, FailingMigrationEndsTheProcessWith101) {
  // The threadsafe style runs the test binary anew for the child, which repeats this test from its
  // first line up to EXPECT_EXIT, so the set-up below has to work there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempLocalAppData lad;
  {
    db::Connection conn = test::open_db(lad.orlix_dir() / "orlix.db");
    // schema_version exists but has no version column, so reading the version fails with an SQLite
    // error instead of passing for a new library at version 0.
    sample::exec(conn, "CREATE TABLE schema_version (number INTEGER); CREATE TABLE keep (x TEXT);");
  }
  EXPECT_EXIT(db::start_database({}), testing::ExitedWithCode(101),
              "\\[Orlix\\] ❌ Не вдалося ініціалізувати БД перед створенням пулу: Failed to get schema version: no such "
              "column: version");
}

TEST(StartDatabase, FilesSetAsideThatOutweighTheLibraryAreOfferedAndGoOnlyWhenAsked) {
  test::TempLocalAppData lad;
  const fs::path dir = lad.orlix_dir();
  {
    testing::internal::CaptureStdout();
    auto first = db::start_database({});
    (void)testing::internal::GetCapturedStdout();
  }
  const std::uint64_t library = fs::file_size(dir / "orlix.db");
  // Outweighs the library by itself: beside a library of 200000 bytes this file would have 204096.
  test::write_file(dir / "orlix.db.corrupt-3", std::string(library + 4096, 's'));
  test::write_file(dir / "orlix.db.corrupt-3-wal", "log");
  // A link at such a name is removed as a link; what it names stays.
  test::TempDir outside;
  test::write_file(outside / "theirs.db", "not ours");
  fs::create_symlink(outside / "theirs.db", dir / "orlix.db.backup.corrupt-4");

  std::vector<db::CheckNotice> notices;
  testing::internal::CaptureStdout();
  // The callback holds a reference to notices, which is declared before started and so outlives
  // it.
  auto started = db::start_database({}, {.check_notice = [&](const db::CheckNotice& n) { notices.push_back(n); }});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(notices.empty()) << out;
  EXPECT_EQ(notices.front().state, "set-aside");
  EXPECT_NE(notices.front().text.find("3 file(s) set aside take"), std::string::npos) << notices.front().text;
  EXPECT_NE(out.find("[DB Check] 📦 3 file(s) set aside take"), std::string::npos) << out;
  // Nothing went by itself.
  EXPECT_TRUE(fs::exists(dir / "orlix.db.corrupt-3"));

  testing::internal::CaptureStdout();
  auto removed = db::remove_set_aside_files(started.session->db_path());
  out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->starts_with("3 file(s) set aside removed")) << *removed;
  // symlink_status looks at the name itself. fs::exists would follow the link, and a link left
  // behind with its target deleted would pass as gone.
  for (const char* name : {"orlix.db.corrupt-3", "orlix.db.corrupt-3-wal", "orlix.db.backup.corrupt-4"})
    EXPECT_EQ(fs::symlink_status(dir / name).type(), fs::file_type::not_found) << name;
  EXPECT_EQ(test::read_file(outside / "theirs.db"), "not ours");
  EXPECT_NE(
      out.find("[DB Check] 🧹 Removed " + (dir / "orlix.db.corrupt-3").string() + ", set aside, as the user asked"),
      std::string::npos)
      << out;
  EXPECT_TRUE(fs::exists(dir / "orlix.db"));
}
