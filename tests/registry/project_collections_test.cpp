/*
 * Covers the root collection that a project gets once its link-data folder holds something, and
 * the settling of a project's id between its row and its file. Registration makes the collection
 * once and records that in a flag on the project row, while the asset pass can make it again and
 * brings its name back in line. Each test drives these calls against a real database and real
 * folders, then reads the rows back as tagged text such as \"i:1\" or \"t:Demo\".
 */
#include <gtest/gtest.h>

#include "registry/project_collections.hpp"
#include "registry/registration.hpp"
#include "registry/uproject.hpp"
#include "registry_fixture.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

class ProjectCollections : public test::RegistryLibrary {
 protected:
  // The last two columns are comparisons, so the result does not depend on the clock: both times
  // must be equal, and a value above 1600000000000 shows they are in milliseconds, since seconds
  // would be far smaller.
  test::Rows collections() {
    return rows("SELECT id, name, parent_id, order_index, type, is_system, created_at = updated_at, created_at > "
                "1600000000000 FROM collections WHERE id LIKE 'project-%'");
  }
  std::string flag(std::int64_t id) {
    return value(fmt::format("SELECT initial_collection_created FROM projects WHERE id = {}", id));
  }
  // An ASSERT inside the passed lambda returns from the lambda alone, so the capture is still
  // closed and the test goes on.
  template <class F>
  std::string stdout_of(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
};

}  // namespace

TEST_F(ProjectCollections, RegistrationMakesTheRootCollectionOnceLinkDataHasContent) {
  const fs::path p = make_project("Demo");
  const fs::path link = dir / "Demo" / "OrlixLinkData";
  const std::int64_t id = register_project(p);  // no link-data folder yet
  fs::create_directories(link);
  register_project(p);  // an empty one
  test::write_file(link / "orlix_id.json", "{}");
  test::write_file(link / "export.tmp", "");
  // The id file and files ending in .tmp do not count as content, so the third registration makes
  // no collection either and leaves the flag at 0 for a later one.
  register_project(p);  // the exporter's own files only
  EXPECT_TRUE(collections().empty());
  EXPECT_EQ(flag(id), "i:0");

  test::write_file(link / "Chair.json", "{}");
  const std::string log = stdout_of([&] { register_project(p); });
  EXPECT_NE(log.find(fmt::format("[UpsertProject] ✅ Створено проектну колекцію для Demo (project-{})\n", id)),
            std::string::npos)
      << log;
  // The collection is ordered by the project's own id.
  const std::string order = fmt::format("i:{}", id);
  EXPECT_EQ(collections(),
            (test::Rows{{fmt::format("t:project-{}", id), "t:Demo", "NULL", order, "t:user", "i:0", "i:1", "i:1"}}));
  EXPECT_EQ(flag(id), "i:1");

  // Once made, registration leaves a deleted root collection to the asset pass.
  (void)conn.exec("DELETE FROM collections WHERE id LIKE 'project-%'");
  // The flag is still 1, so registration takes the collection as made and does not look for it.
  register_project(p);
  EXPECT_TRUE(collections().empty());
  const std::string pass_log = stdout_of(
      [&] { ASSERT_TRUE(registry::ensure_project_root_collection(conn, id, "Demo")); });
  EXPECT_NE(pass_log.find("[Indexer] 🛠️ Re-creating missing root collection for project: Demo\n"),
            std::string::npos);
  EXPECT_NE(pass_log.find(fmt::format("[Indexer] ✅ Root collection project-{} created for project Demo\n", id)),
            std::string::npos);
  EXPECT_EQ(collections().size(), 1u);
}

// A row that already has the id project-N is left as it is, yet the call succeeds, logs the
// creation and sets the flag, so later registrations do not try again.
TEST_F(ProjectCollections, ExistingCollectionWithTheRootIdKeepsItsNameAndTimes) {
  const std::int64_t id = insert_row((dir / "Demo" / "Demo.uproject").string(), kId);
  (void)conn.exec(fmt::format("INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES "
                              "('project-{}', 'Mine', 7, 5, 6)",
                              id));
  const std::string log = stdout_of(
      [&] { ASSERT_TRUE(registry::ensure_initial_project_collection(conn, id, "Demo", true)); });
  EXPECT_NE(log.find("Створено проектну колекцію для Demo"), std::string::npos);
  EXPECT_EQ(rows("SELECT name, order_index, created_at, updated_at FROM collections WHERE id LIKE 'project-%'"),
            (test::Rows{{"t:Mine", "i:7", "i:5", "i:6"}}));
  EXPECT_EQ(flag(id), "i:1");
}

TEST_F(ProjectCollections, AssetPassKeepsTheRootCollectionNamedAfterTheProject) {
  const fs::path p = make_project("Demo");
  test::write_file(dir / "Demo" / "OrlixLinkData" / "Chair.json", "{}");
  const std::int64_t id = register_project(p);
  (void)conn.exec("UPDATE collections SET name = 'Renamed', updated_at = 42 WHERE id LIKE 'project-%'");
  // The name goes back to the project's, while updated_at keeps its 42: the renaming does not
  // touch the time.
  ASSERT_TRUE(registry::ensure_project_root_collection(conn, id, "Demo"));
  EXPECT_EQ(rows("SELECT name, updated_at FROM collections WHERE id LIKE 'project-%'"),
            (test::Rows{{"t:Demo", "i:42"}}));

  // Without link-data content nothing is made.
  const fs::path bare = make_project("Bare");
  const std::int64_t bare_id = register_project(bare, "Bare");
  const std::string log = stdout_of(
      [&] { ASSERT_TRUE(registry::ensure_project_root_collection(conn, bare_id, "Bare")); });
  EXPECT_NE(
      log.find(
          "[Indexer] ⏭️ Пропускаю створення колекції для проекту Bare (немає OrlixLinkData)\n"),
      std::string::npos);
  EXPECT_EQ(collections().size(), 1u);

  auto missing = registry::ensure_project_root_collection(conn, 999, "Gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to get project path: Query returned no rows");
  // A bare file name has no parent directory, so there is no place to look for link data and the
  // call fails instead of searching the working directory.
  const std::int64_t no_folder = insert_row("Demo.uproject", kOtherId);
  auto bad = registry::ensure_project_root_collection(conn, no_folder, "Demo");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid project path: no parent directory");
}

// When both sides have an id, the file's wins and the row takes it over. When the file has none,
// the row's id is written into it. A locked file still counts as success because the write is
// queued, whereas a read-only or missing file gives an error and queues nothing.
TEST_F(ProjectCollections, AnchoringSettlesTheIdBetweenRowAndFile) {
  enum class File { SameId, OtherId, WithoutId, ReadOnlyWithoutId, Missing, LockedWithoutId };
  struct Case {
    File file;
    // A {} in this field or in file_uuid stands for the file's path, which is known only once the
    // case runs.
    std::string answer;     // "" for success
    std::string row_uuid;   // after
    std::string file_uuid;  // after
    bool queued = false;
  };
  const std::vector<Case> cases = {
      {File::SameId, "", kId, kId},
      {File::OtherId, "", kOtherId, kOtherId},
      {File::WithoutId, "", kId, kId},
      {File::ReadOnlyWithoutId, "Файл тільки для читання", kId, "<none>"},
      {File::Missing, "Помилка запису: File not found: {}", kId, "<error: File not found: {}>"},
      {File::LockedWithoutId, "", kId, "<none>", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    (void)conn.exec("DELETE FROM projects");
    // A new folder for each case keeps read-only or locked files of earlier cases out of the way.
    // The table is emptied as well, so the queries below that name no id see this case's row
    // alone.
    const fs::path file = dir / fmt::format("P{}", n++) / "P.uproject";
    if (c.file == File::SameId) test::write_file(file, test::uproject_text(kId));
    if (c.file == File::OtherId) test::write_file(file, test::uproject_text(kOtherId));
    if (c.file == File::WithoutId || c.file == File::ReadOnlyWithoutId || c.file == File::LockedWithoutId)
      test::write_file(file, test::uproject_text());
    if (c.file == File::ReadOnlyWithoutId) test::make_read_only(file);
    // Being local to the loop body, the holder lets go of the file at the end of its own case.
    std::optional<test::HeldFile> held;
    if (c.file == File::LockedWithoutId) held.emplace(file);
    // The row starts with kId in every case, so a different id in it afterwards must have come
    // from the file.
    const std::int64_t id = insert_row(file.string(), kId);

    auto r = registry::anchor_project(conn, id);
    // The pattern comes from the table at run time, which fmt accepts only through fmt::runtime.
    // Patterns without {} ignore the extra argument.
    const std::string answer = fmt::format(fmt::runtime(c.answer), file.string());
    if (answer.empty())
      EXPECT_TRUE(r) << r.error();
    else
      EXPECT_EQ(r ? "<ok>" : r.error(), answer);
    EXPECT_EQ(value("SELECT uuid FROM projects"), "t:" + c.row_uuid);
    EXPECT_EQ(file_uuid(file), fmt::format(fmt::runtime(c.file_uuid), file.string()));
    EXPECT_EQ(value("SELECT COUNT(*) FROM pending_uuid_writes"), c.queued ? "i:1" : "i:0");
  }

  auto gone = registry::anchor_project(conn, 999);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Project not found: Query returned no rows");
}
