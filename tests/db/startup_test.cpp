#include <gtest/gtest.h>

#include "db/file.hpp"
#include "db/startup.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;

namespace {

// Positions of the lines in order; npos where a line is missing or out of order.
bool in_order(const std::string& out, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const auto& line : lines) {
    at = out.find(line + "\n", at);
    if (at == std::string::npos) {
      ADD_FAILURE() << "missing or out of order: " << line << "\n---\n" << out;
      return false;
    }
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
  started = {};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(db::create_backup(*db::get_db_path()));
  started = db::start_database({});
  out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(in_order(out, {"[DB Check] ✅ Database integrity OK", "[Orlix] ✅ БД готова до роботи",
                             fmt::format("[DB Migration] 📊 Current schema version: {}", db::kSchemaVersionLatest)}));
}

TEST(StartDatabase, DamagedLibraryWithoutBackupStartsFresh) {
  test::TempLocalAppData lad;
  test::write_file(lad.orlix_dir() / "orlix.db", std::string(4096, 'z'));
  testing::internal::CaptureStdout();
  auto pool = db::start_database({}).pool;
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pool);
  EXPECT_TRUE(
      in_order(out, {"[DB Check] ⚠️ No backup available, starting fresh",
                     "[Orlix] ⚠️ БД буде створена заново (backup недоступний)",
                     "[DB Migration] 📊 Current schema version: 0"}));
}

TEST(StartDatabaseDeathTest, FailingMigrationEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempLocalAppData lad;
  {
    db::Connection conn = test::open_db(lad.orlix_dir() / "orlix.db");
    sample::exec(conn, "CREATE TABLE schema_version (number INTEGER); CREATE TABLE keep (x TEXT);");
  }
  EXPECT_EXIT(db::start_database({}), testing::ExitedWithCode(101),
              "\\[Orlix\\] ❌ Не вдалося ініціалізувати БД перед створенням пулу: Failed to get schema version: no such "
              "column: version");
}
