// Hint collection: what discovery reports of a project folder, and the merge into the registry.
#include <gtest/gtest.h>

#include <fstream>

#include "db/pool.hpp"
#include "indexer/project_hints.hpp"
#include "indexer_fixture.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Fixture with a projects folder below the library's temporary directory. project() creates the
// folder first, since an ofstream does not, and the temporary stream closes at the end of its
// statement, so the file is complete before its path is returned.
class Hints : public test::IndexerLibrary {
 protected:
  fs::path projects() const { return dir.path() / "Unreal Projects"; }
  fs::path project(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    std::ofstream(folder / (name + ".uproject")) << R"({"EngineAssociation": "5.3"})";
    return folder / (name + ".uproject");
  }
};

// The first merge sees A alone and adds 1. The second sees A again and B for the first time, so it
// updates 1 and adds 1. B's file is deleted before it is described, which must still register it,
// with is_accessible 0.
TEST_F(Hints, TheMergeCountsNewAndKnownProjectsAndRecordsTheirSource) {
  auto a = project(projects() / "A", "A");
  auto b = project(projects() / "B", "B");
  auto pool = *db::DbPool::create(app_data.orlix_dir() / "orlix.db", {.max_size = 2});
  testing::internal::CaptureStdout();
  auto first = indexer::merge_project_hints(*pool, {indexer::describe_project(a)});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->added, 1u);
  fs::remove(b);  // gone: registered, marked not accessible
  auto second = indexer::merge_project_hints(*pool, {indexer::describe_project(a), indexer::describe_project(b)});
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->added, 1u);
  EXPECT_EQ(second->updated, 1u);
  EXPECT_EQ(rows("SELECT name, is_accessible FROM projects ORDER BY name"),
            (test::Rows{{"t:A", "i:1"}, {"t:B", "i:0"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM project_sources WHERE source_type = 'scan'"), "i:2");
  // No transaction is left open.
  EXPECT_EQ(value("SELECT COUNT(*) FROM project_locks"), "i:0");
  // BEGIN IMMEDIATE asks SQLite for the write lock at once, so it would fail if a merge still held
  // a write transaction.
  exec("BEGIN IMMEDIATE; COMMIT;");
}

}  // namespace
