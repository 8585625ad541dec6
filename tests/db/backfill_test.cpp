/*
 * Checks how metadata is lifted out of the JSON text in a library's json_data column and written
 * to the structured columns of assets. The extraction tests hand text straight to the extractor.
 * The backfill tests build a temporary library, add rows, run the paged pass and compare its
 * report, console output and stored values; the last test takes the same path through a shell
 * command. Text that cannot be parsed costs only its own row, while a wrongly typed column ends
 * the run. Captures must be closed before the next one opens, since GoogleTest refuses a second
 * capture of the same stream.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "app/maintenance_commands.hpp"
#include "command_calls.hpp"
#include "db/backfill.hpp"
#include "db/pool.hpp"
#include "db_test_util.hpp"
#include "sample_library.hpp"
#include "shell/shell.hpp"
#include "temp_env.hpp"

using namespace orlix;

namespace {

// A parse failure and a missing size both return nullopt, so the EXPECT is what tells them apart:
// a case that expects nullopt still fails if its text was refused.
std::optional<db::ApproxSize> size_of(const std::string& json) {
  auto meta = db::extract_structured_metadata(json);
  EXPECT_TRUE(meta) << json;
  return meta ? meta->approx_size : std::nullopt;
}

// A current library that still carries the legacy column, as a library between versions 9
// and 22 does.
db::Connection legacy_library(const std::filesystem::path& path) {
  // Swallows what the migration prints. Because it captures stdout itself, this helper must not be
  // called while a test is capturing stdout.
  testing::internal::CaptureStdout();
  db::Connection conn = test::migrated(path);
  testing::internal::GetCapturedStdout();
  sample::exec(conn, "ALTER TABLE assets ADD COLUMN json_data TEXT");
  // Every row from add_asset refers to project 1, so that project has to exist first.
  sample::exec(conn, "INSERT INTO projects (id, name, path, uuid) VALUES (1, 'P', 'C:\\P\\P.uproject', "
                     "'0b7c4a52-3f0e-4c41-9d6e-1f2a3b4c5d6e')");
  return conn;
}

// The JSON is bound as text, so a row of another storage type needs its own INSERT. A failed
// ASSERT here leaves only this helper, and the calling test runs on.
void add_asset(db::Connection& conn, int id, const std::string& json) {
  auto st = conn.prepare(
      "INSERT INTO assets (id, project_id, name, path, asset_type, created_at, json_data) VALUES (?1, 1, ?2, ?3, 'T', "
      "0, ?4)");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind(1, id).bind(2, fmt::format("A{}", id)).bind(3, fmt::format("/A{}", id)).bind(4, json).run());
}

}  // namespace

TEST(Extraction, ApproximateSizeFromBothSources) {
  using S = db::ApproxSize;
  struct Case {
    std::string json;
    std::optional<S> size;
  };
  // APPROX_SIZE wins if it is an object with a non-zero axis; a missing or non-numeric axis counts
  // as 0, so {"X":-1,"Y":"7"} gives -1, 0. Otherwise Stats.Bounds is read: outer brackets are
  // optional, keys are case-sensitive, an extra numeric key is ignored and a repeated one takes
  // the later value (X=1 then X=9 gives 9). One malformed part voids the whole size: "X=1,5"
  // splits at the comma and leaves "5" without a key.
  const Case cases[] = {
      {R"j({"APPROX_SIZE":{"X":10}})j", S{10, 0, 0}},
      {R"j({"APPROX_SIZE":{"X":-1,"Y":"7","Z":18446744073709551615}})j", S{-1, 0, 18446744073709551615.0}},
      {R"j({"APPROX_SIZE":{"X":0,"Y":0,"Z":0},"Stats":{"Bounds":"(X=1.5, Y=2,Z=3)"}})j", S{1.5, 2, 3}},
      {R"j({"APPROX_SIZE":[1,2,3],"Stats":{"Bounds":"X=1,Y=2,Z=3"}})j", S{1, 2, 3}},
      {R"j({"Stats":{"Bounds":"((X=-1e2, Y=+.5 ,Z=2.))"}})j", S{-100, 0.5, 2}},
      {R"j({"Stats":{"Bounds":"(X=1,Y=2,Z=3,W=4)"}})j", S{1, 2, 3}},
      {R"j({"Stats":{"Bounds":"(X=1,Y=2,Z=3,X=9)"}})j", S{9, 2, 3}},
      {R"j({"Stats":{"Bounds":"(X=1,Y=2)"}})j", std::nullopt},
      {R"j({"Stats":{"Bounds":"(X=1,Y=2,Z=3,)"}})j", std::nullopt},
      {R"j({"Stats":{"Bounds":"(X=1,Y=2,Z=abc)"}})j", std::nullopt},
      {R"j({"Stats":{"Bounds":"(x=1,y=2,z=3)"}})j", std::nullopt},
      {R"j({"Stats":{"Bounds":"(X=1,Y=2,Z=3,W)"}})j", std::nullopt},
      {R"j({"Stats":{"Bounds":"(X=inf,Y=2,Z=3)"}})j", std::nullopt},
      {R"j({"Stats":{"Bounds":"(X=1,5,Y=2,Z=3)"}})j", std::nullopt},
      {R"j({"Stats":{"Bounds":[1,2,3]}})j", std::nullopt},
      {R"j({"Stats":"(X=1,Y=2,Z=3)"})j", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(size_of(c.json), c.size) << c.json;
}

TEST(Extraction, MembersAndRefusals) {
  auto meta = db::extract_structured_metadata(
      R"j({"Group":"Props","ContentDependencies":null,"DependencySizesKB":{"b":2, "a":1},"PluginDependencies":["X"],)j"
      R"j("Stats":{"Triangles":12,"Bounds":"(X=1,Y=2,Z=3)"}}  )j");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->asset_group, "Props");
  // A member that is present but null is kept as the text "null", which differs from a member that
  // is absent.
  EXPECT_EQ(meta->dependency_paths_json, "null");
  EXPECT_EQ(meta->dependency_sizes_json, R"j({"b":2,"a":1})j");  // compact, in stored order
  EXPECT_EQ(meta->plugin_dependencies_json, R"j(["X"])j");
  // The whole Stats object is kept, Bounds included, even though Bounds also feeds the approximate
  // size.
  EXPECT_EQ(meta->type_data_json, R"j({"Triangles":12,"Bounds":"(X=1,Y=2,Z=3)"})j");

  // A group must be a string under the exact key "Group". The number and the lower-case key are
  // both passed over without an error, which leaves the result empty.
  auto numeric_group = db::extract_structured_metadata(R"j({"Group":5,"group":"x"})j");
  ASSERT_TRUE(numeric_group);
  EXPECT_TRUE(numeric_group->empty());
  // Valid JSON with nothing to extract succeeds with an empty result; the backfill counts such a
  // row as skipped, not as an error.
  for (const char* nothing : {"[1,2]", "\"text\"", "{}"}) {
    auto m = db::extract_structured_metadata(nothing);
    ASSERT_TRUE(m) << nothing;
    EXPECT_TRUE(m->empty()) << nothing;
  }
  // Trailing spaces were accepted above, but trailing text is not, nor is a leading byte order
  // mark.
  for (const char* bad : {"not json", "{\"Group\":\"a\"} trailing", "\xEF\xBB\xBF{\"Group\":\"a\"}", ""}) {
    EXPECT_FALSE(db::extract_structured_metadata(bad)) << bad;
  }
  // A key given twice keeps its later value, in the first one's place.
  auto twice = db::extract_structured_metadata(R"j({"Group":"a","Stats":{"T":1,"U":2,"T":3},"Group":"b"})j");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->asset_group, "b");
  EXPECT_EQ(twice->type_data_json, R"j({"T":3,"U":2})j");
}

// Nesting as deep as a stored text may be is read; 100,000 levels are refused without
// recursion, as an error of that text alone.
TEST(Extraction, NestingDepth) {
  // The brackets balance, so depth is the only reason to refuse the text. The enclosing object
  // adds a level: nested(120) is 121 deep.
  auto nested = [](std::size_t depth) {
    return R"j({"Group":"g","Stats":)j" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  auto ok = db::extract_structured_metadata(nested(120));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->asset_group, "g");
  for (std::size_t depth : {200u, 100000u}) {
    auto deep = db::extract_structured_metadata(nested(depth));
    ASSERT_FALSE(deep) << depth;
    EXPECT_NE(deep.error().find("recursion limit exceeded"), std::string::npos) << deep.error();
  }
  // The same depth built from objects instead of arrays, so that both kinds of container are held
  // to the limit.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"j({"a":)j";
  objects += "1" + std::string(100000, '}');
  EXPECT_FALSE(db::extract_structured_metadata(objects));
}

TEST(Backfill, FillsIncompleteRowsAndCountsEveryRowOnce) {
  test::TempDir tmp;
  db::Connection conn = legacy_library(tmp / "orlix.db");
  add_asset(conn, 1, sample::sample_json(1));
  add_asset(conn, 2, "{broken");
  add_asset(conn, 3, "[1]");
  add_asset(conn, 4, R"j({"Group":"New","DependencySizesKB":{"n":1},"Stats":{"Bounds":"(X=1,Y=2,Z=3)"}})j");
  add_asset(conn, 5, R"j({"Group":"x"})j");
  // Asset 4 starts with values of its own, to show which survive: the group becomes "New" from the
  // JSON, while the stored dependency sizes stay {"kept":1}.
  sample::exec(conn, "UPDATE assets SET asset_group = 'Old', dependency_sizes_json = '{\"kept\":1}' WHERE id = 4; "
                     "UPDATE assets SET json_data = '' WHERE id = 5;");

  testing::internal::CaptureStderr();
  // A batch of 2 spreads the rows over several pages, so a row lost or read twice at a page border
  // would change the counts.
  auto report = db::backfill_metadata_from_json(conn, 2);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report) << report.error();
  // Assets 1 and 4 are updated, 3 holds no usable member and is skipped, and 2 does not parse: 2 +
  // 1 + 1 = 4 scanned. Asset 5 is not scanned, so its group stays NULL.
  EXPECT_EQ(*report, (db::BackfillReport{.scanned = 4, .updated = 2, .skipped = 1, .errors = 1}));
  EXPECT_TRUE(err.starts_with("[DB Backfill] ⚠️ Unable to parse json_data for asset 2: ")) << err;

  EXPECT_EQ(test::rows(conn,
                       "SELECT id, asset_group, approx_size_x, approx_size_y, approx_size_z, dependency_sizes_json "
                       "FROM assets ORDER BY id"),
            (test::Rows{{"i:1", "t:Props", "r:10", "r:20", "r:30", "t:{\"/Game/M\":12}"},
                        {"i:2", "NULL", "NULL", "NULL", "NULL", "NULL"},
                        {"i:3", "NULL", "NULL", "NULL", "NULL", "NULL"},
                        {"i:4", "t:New", "r:1", "r:2", "r:3", "t:{\"kept\":1}"},
                        {"i:5", "NULL", "NULL", "NULL", "NULL", "NULL"}}));
}

TEST(Backfill, ADeeplyNestedTextIsCountedAsAnError) {
  test::TempDir tmp;
  db::Connection conn = legacy_library(tmp / "orlix.db");
  add_asset(conn, 1, R"j({"Group":"a","Stats":)j" + std::string(100000, '[') + std::string(100000, ']') + "}");
  add_asset(conn, 2, R"j({"Group":"b"})j");
  testing::internal::CaptureStderr();
  // Both assets fit in one page of 500, so asset 2 being written shows that a bad row does not
  // undo its page.
  auto report = db::backfill_metadata_from_json(conn, 500);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (db::BackfillReport{.scanned = 2, .updated = 1, .skipped = 0, .errors = 1}));
  EXPECT_TRUE(err.starts_with("[DB Backfill] ⚠️ Unable to parse json_data for asset 1: recursion limit exceeded"))
      << err;
  EXPECT_EQ(test::rows(conn, "SELECT id, asset_group FROM assets ORDER BY id"),
            (test::Rows{{"i:1", "NULL"}, {"i:2", "t:b"}}));
}

TEST(Backfill, PagesByIdAndReportsProgressAndErrorsPerPage) {
  test::TempDir tmp;
  db::Connection conn = legacy_library(tmp / "orlix.db");
  for (int id = 1; id <= 4; ++id) add_asset(conn, id, R"j({"Group":"g"})j");
  int page_queries = 0;
  // SQLite calls this when a statement starts to run, so it counts page queries executed, even if
  // one prepared statement is reused. The lambda captures nothing, as a C callback requires, and
  // reaches the counter through the context pointer.
  sqlite3_trace_v2(
      conn.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* stmt, void*) {
        // The match is on the start of the SQL text; rewording the backfill's page query would
        // make the count 0.
        if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))).starts_with("SELECT id, json_data"))
          ++*static_cast<int*>(ctx);
        return 0;
      },
      &page_queries);
  auto report = db::backfill_metadata_from_json(conn, 2);
  ASSERT_TRUE(report);
  // 2, 2, then an empty page.
  EXPECT_EQ(page_queries, 3);
  // The connection outlives page_queries, which is declared after it, so the trace is removed
  // before its pointer dangles.
  sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);

  // Fifty bad rows in the first page: the summary follows that page and every later one.
  test::TempDir tmp2;
  db::Connection bad = legacy_library(tmp2 / "orlix.db");
  // One transaction around the inserts saves a commit for each row.
  sample::exec(bad, "BEGIN");
  for (int id = 1; id <= 50; ++id) add_asset(bad, id, "nope");
  for (int id = 51; id <= 60; ++id) add_asset(bad, id, R"j({"Group":"g"})j");
  sample::exec(bad, "COMMIT");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  report = db::backfill_metadata_from_json(bad, 50);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (db::BackfillReport{.scanned = 60, .updated = 10, .skipped = 0, .errors = 50}));
  EXPECT_NE(err.find("[DB Backfill] ⚠️ Accumulated 50 errors so far (scanned 50, updated 0).\n"),
            std::string::npos);
  EXPECT_NE(err.find("[DB Backfill] ⚠️ Accumulated 50 errors so far (scanned 60, updated 10).\n"),
            std::string::npos);
  // Two pages are too few for a progress line.
  EXPECT_EQ(out, "");

  // Progress every ten full pages.
  test::TempDir tmp3;
  db::Connection many = legacy_library(tmp3 / "orlix.db");
  sample::exec(many, "BEGIN");
  // With a batch of 2, 21 rows make ten full pages, reported at scanned=20, and an eleventh page
  // of one row that adds no line.
  for (int id = 1; id <= 21; ++id) add_asset(many, id, R"j({"Group":"g"})j");
  sample::exec(many, "COMMIT");
  testing::internal::CaptureStdout();
  report = db::backfill_metadata_from_json(many, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[DB Backfill] Progress: scanned=20, updated=20, skipped=0, errors=0\n");
}

TEST(Backfill, NothingToDoWithoutTheColumnAndPageFailuresEndTheRun) {
  test::TempDir tmp;
  testing::internal::CaptureStdout();
  db::Connection conn = test::migrated(tmp / "orlix.db");
  testing::internal::GetCapturedStdout();
  // This library lacks json_data too, so getting this error shows that the batch size is checked
  // before the column is looked for.
  EXPECT_EQ(db::backfill_metadata_from_json(conn, 0).error(), "batch_size must be greater than zero");
  testing::internal::CaptureStdout();
  auto none = db::backfill_metadata_from_json(conn, 500);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[DB Backfill] ⏭️ json_data column not present, nothing to backfill\n");
  ASSERT_TRUE(none);
  // A missing column is a success with all counts at zero, not an error.
  EXPECT_EQ(*none, db::BackfillReport{});

  test::TempDir tmp2;
  db::Connection legacy = legacy_library(tmp2 / "orlix.db");
  add_asset(legacy, 1, R"j({"Group":"g"})j");
  // SQLite keeps a blob as a blob even in a TEXT column, so this row fails on its type before any
  // JSON is parsed.
  sample::exec(legacy, "INSERT INTO assets (id, project_id, name, path, asset_type, created_at, json_data) VALUES "
                       "(2, 1, 'n', '/n', 'T', 0, x'7b7d')");
  // The largest possible batch size is accepted and puts both assets in the same page.
  auto failed = db::backfill_metadata_from_json(legacy, std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(failed);
  // Index 1 is counted from zero: json_data is the second column of the page query, after id.
  EXPECT_EQ(failed.error(), "Invalid column type Blob at index 1 (json_data) of asset 2");
  // Nothing of that page was written.
  EXPECT_EQ(test::value(legacy, "SELECT asset_group FROM assets WHERE id = 1"), "NULL");
}

TEST(BackfillCommand, AnswersTheReportOrThePoolErrorAlone) {
  test::TempDir tmp;
  {
    // The inner scope closes this connection before the pool opens the same file.
    db::Connection conn = legacy_library(tmp / "orlix.db");
    add_asset(conn, 1, R"j({"Group":"g"})j");
  }
  shell::Shell sh;
  shell::register_table(sh, app::maintenance_commands());
  // Refused before any state or connection is looked at.
  EXPECT_EQ(test::call_command(sh, "backfill_asset_metadata", {{"batchSize", 0}}).error(),
            "batch_size must be greater than zero");
  EXPECT_FALSE(test::call_command(sh, "backfill_asset_metadata", {{"batchSize", -1}}));

  // With a single connection, holding it is enough to exhaust the pool, and the short timeout
  // makes the last call fail after about 200 ms.
  auto pool = db::DbPool::create(tmp / "orlix.db",
                                 {.max_size = 1, .connection_timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(pool);
  sh.manage(*pool);
  testing::internal::CaptureStdout();
  // No batchSize is given, so the command has to supply its own.
  auto done = test::call_command(sh, "backfill_asset_metadata", Json::object());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->dump(), R"j({"scanned":1,"updated":1,"skipped":0,"errors":0})j");
  // This line comes from the command; the backfill function alone does not print it, as the exact
  // output checks above show.
  EXPECT_EQ(out, "[DB Backfill] ✅ Completed: scanned=1, updated=1, skipped=0, errors=0\n");

  // Getting the only connection also shows that the finished command gave it back. It must stay
  // held during the next call, or that call would succeed.
  auto held = (*pool)->get();
  ASSERT_TRUE(held);
  EXPECT_EQ(test::call_command(sh, "backfill_asset_metadata", {{"batchSize", 10}}).error(),
            "timed out waiting for connection");
}
