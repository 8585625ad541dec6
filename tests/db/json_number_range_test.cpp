// Numbers beyond double range in stored metadata: invalid JSON like any other, never an
// exception out of the backfill or the start-up.
#include <gtest/gtest.h>

#include "db/backfill.hpp"
#include "db/startup.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;

// Checks that a JSON number too large for a double is an ordinary parse error at two levels. The
// first test hands text straight to the metadata extractor. The second stores such text in a
// version 21 library and starts it, expecting the backfill to count the bad rows and the migration
// to finish all the same.
TEST(JsonNumberRange, OutOfRangeNumbersAreInvalidJson) {
  // 1e400 is past the largest double, about 1.8e308. It stands in a size, another object, an array
  // and alone, so rejection cannot hinge on which field is read.
  for (const char* text :
       {R"({"Group":"a","APPROX_SIZE":{"X":1e400}})", R"({"Stats":{"Tris":-1e400}})", "[1e400]", "1E+999"}) {
    SCOPED_TRACE(text);
    auto extracted = db::extract_structured_metadata(text);
    ASSERT_FALSE(extracted);
    EXPECT_NE(extracted.error().find("number overflow"), std::string::npos) << extracted.error();
  }
  // Within range, however long, a number is read.
  auto big = db::extract_structured_metadata(R"({"APPROX_SIZE":{"X":1e308,"Y":4.9e-324,"Z":0}})");
  // 4.9e-324 is the smallest positive double, so an underflow to zero would fail the comparison.
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->approx_size, (db::ApproxSize{1e308, 4.9e-324, 0}));
}

TEST(JsonNumberRange, VersionTwentyOneLibraryWithHugeNumbersStarts) {
  test::TempLocalAppData lad;
  {
    // The inner block ends this connection before start_database opens the same file.
    db::Connection conn = test::open_db(lad.orlix_dir() / "orlix.db");
    sample::create_v21_library(conn);
    sample::insert_sample_rows(conn);
    sample::exec(conn,
                 "UPDATE assets SET json_data = '{\"Group\":\"Props\",\"APPROX_SIZE\":{\"X\":1e400}}' WHERE id = 1;"
                 "UPDATE assets SET json_data = '{\"Group\":\"Tables\"}' WHERE id = 2;"
                 "UPDATE assets SET json_data = '[-1e400]' WHERE id = 3;");
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto pool = db::start_database({}).pool;
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pool);
  // Assets 1 and 3 fail and asset 2 is updated: 1 + 0 + 2 = 3 scanned.
  EXPECT_NE(out.find("[DB Migration] ✅ Backfill complete: scanned=3, updated=1, skipped=0, errors=2\n"),
            std::string::npos)
      << out;
  EXPECT_NE(err.find("[DB Backfill] ⚠️ Unable to parse json_data for asset 1: "), std::string::npos) << err;
  EXPECT_NE(err.find("[DB Backfill] ⚠️ Unable to parse json_data for asset 3: "), std::string::npos) << err;
  auto lease = pool->get();
  ASSERT_TRUE(lease);
  EXPECT_EQ(test::value(**lease, "SELECT MAX(version) FROM schema_version"),
            fmt::format("i:{}", db::kSchemaVersionLatest));
  // Asset 1 stays NULL although its text names the group Props: one bad number rejects the whole
  // document.
  EXPECT_EQ(test::rows(**lease, "SELECT id, asset_group FROM assets ORDER BY id"),
            (test::Rows{{"i:1", "NULL"}, {"i:2", "t:Tables"}, {"i:3", "NULL"}}));
}
