/*
 * Runs the commands that delete, restore, list and favour projects through the shell, and compares
 * the answer, the rows left behind and the number of events. test::error_of turns an answer into
 * text: the bare message for an error, the value inside <ok: ...> otherwise. The removal tests run
 * one table of commands on a freshly filled library for each, and condense the rows that refer to
 * a project into one string of counts to compare before and after. The trash test instead runs its
 * steps on one library, so their order matters.
 */
#include <gtest/gtest.h>

#include <future>

#include "project_library.hpp"
#include "sample_library.hpp"

using namespace orlix;

namespace {

// The sample library (projects 1 and 2 with assets, tags, collections and links) plus
// everything else that can refer to a project: a child of project 1's root collection, waiting
// project-id writes, discovery sources, project tags and project-collection memberships.
void fill_library(test::ProjectLibrary& lib) {
  // These rows come first, as the inserts below refer to projects 1 and 2 and to the collection
  // project-1.
  sample::insert_sample_rows(lib.conn());
  // The last statement puts project 1 in the trash: permanently_delete_project refuses a project
  // outside it, and empty_project_trash would find nothing to remove. Project 2 stays out, to show
  // that a removal touches nothing else.
  lib.exec(
      "INSERT INTO collections (id, name, parent_id, order_index, created_at, updated_at) VALUES "
      "('child', 'Props', 'project-1', 3, 1, 1);"
      "INSERT INTO pending_uuid_writes (project_id, uuid, uproject_path) VALUES "
      "(1, 'u1', 'C:\\Projects\\Alpha\\Alpha.uproject'), (2, 'u2', 'D:\\Beta\\Beta.uproject');"
      "INSERT INTO project_sources (project_id, source_type, discovered_at) VALUES (1, 'launcher', 1), (2, 'manual', 1);"
      "INSERT INTO project_tags (id, name, created_at) VALUES (1, 'hero', 1);"
      "INSERT INTO project_tag_assignments (project_id, tag_id) VALUES (1, 1), (2, 1);"
      "INSERT INTO project_user_collections (id, name, created_at, updated_at) VALUES ('pcol-1', 'Mine', 1, 1);"
      "INSERT INTO project_collection_members (project_id, collection_id, added_at) VALUES (1, 'pcol-1', 1), "
      "(2, 'pcol-1', 1);"
      "UPDATE projects SET is_deleted = 1, deleted_at = 100 WHERE id = 1;");
}

// Rows of every table that refer to project 1 (its assets are 1 and 2), and those of project 2.
std::string project_1_traces(test::ProjectLibrary& lib) {
  // Gives ten counts in one text, in the order projects, assets, asset tags, asset collections,
  // pending writes, sources, project tags, project collections, root collection, search rows. The
  // asset ids are written out instead of being looked up through assets: once the assets are gone,
  // a lookup would no longer find orphans left in asset_tags or assets_fts.
  return lib.value(
      "SELECT (SELECT COUNT(*) FROM projects WHERE id = 1) || ' ' || (SELECT COUNT(*) FROM assets WHERE project_id = 1) "
      "|| ' ' || (SELECT COUNT(*) FROM asset_tags WHERE asset_id IN (1, 2)) || ' ' || (SELECT COUNT(*) FROM "
      "asset_collections WHERE asset_id IN (1, 2) OR collection_id = 'project-1') || ' ' || (SELECT COUNT(*) FROM "
      "pending_uuid_writes WHERE project_id = 1) || ' ' || (SELECT COUNT(*) FROM project_sources WHERE project_id = 1) "
      "|| ' ' || (SELECT COUNT(*) FROM project_tag_assignments WHERE project_id = 1) || ' ' || (SELECT COUNT(*) FROM "
      "project_collection_members WHERE project_id = 1) || ' ' || (SELECT COUNT(*) FROM collections WHERE id = "
      "'project-1') || ' ' || (SELECT COUNT(*) FROM assets_fts WHERE rowid IN (1, 2))");
}

// The same order as for project 1 but without the root collection, so nine counts.
std::string project_2_traces(test::ProjectLibrary& lib) {
  return lib.value(
      "SELECT (SELECT COUNT(*) FROM projects WHERE id = 2) || ' ' || (SELECT COUNT(*) FROM assets WHERE project_id = 2) "
      "|| ' ' || (SELECT COUNT(*) FROM asset_tags WHERE asset_id = 3) || ' ' || (SELECT COUNT(*) FROM asset_collections "
      "WHERE asset_id = 3) || ' ' || (SELECT COUNT(*) FROM pending_uuid_writes WHERE project_id = 2) || ' ' || (SELECT "
      "COUNT(*) FROM project_sources WHERE project_id = 2) || ' ' || (SELECT COUNT(*) FROM project_tag_assignments "
      "WHERE project_id = 2) || ' ' || (SELECT COUNT(*) FROM project_collection_members WHERE project_id = 2) || ' ' "
      "|| (SELECT COUNT(*) FROM assets_fts WHERE rowid = 3)");
}

// Read by position: 1 project, 2 assets, 3 asset tags, 3 asset collections, then one each of
// pending write, source, project tag, membership and root collection, and 2 search rows. The
// leading t: is how value() marks a text result.
const std::string kProject1Whole = "t:1 2 3 3 1 1 1 1 1 2";
const std::string kProject1Gone = "t:0 0 0 0 0 0 0 0 0 0";
const std::string kProject2Whole = "t:1 1 1 1 1 1 1 1 1";

struct Removal {
  std::string command;
  Json args;
  std::string answer;
};
// Three ways to remove project 1, each with an answer of its own kind: true, null, or the number
// of projects removed.
const Removal kRemovals[] = {
    {"delete_project", {{"projectId", 1}}, "<ok: true>"},
    {"permanently_delete_project", {{"projectId", 1}}, "<ok: null>"},
    {"empty_project_trash", Json::object(), "<ok: 1>"},
};

}  // namespace

TEST(ProjectRemoval, LeavesNothingThatRefersToTheProject) {
  for (const auto& r : kRemovals) {
    test::ProjectLibrary lib;
    fill_library(lib);
    // Without this check the zeros afterwards could also come from a library that was never
    // filled.
    ASSERT_EQ(project_1_traces(lib), kProject1Whole);
    EXPECT_EQ(test::error_of(lib.call(r.command, r.args)), r.answer) << r.command;
    EXPECT_EQ(project_1_traces(lib), kProject1Gone) << r.command;
    // The child collection outlives its parent and moves to the top level. COALESCE turns the NULL
    // parent into a text that is easy to compare.
    EXPECT_EQ(lib.value("SELECT COALESCE(parent_id, 'top level') FROM collections WHERE id = 'child'"), "t:top level")
        << r.command;
    EXPECT_EQ(project_2_traces(lib), kProject2Whole) << r.command;
    // Unlike the trace, this count is not limited to assets 1 and 2, so a row of c1 that names
    // another asset would show as well.
    EXPECT_EQ(lib.value("SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'c1'"), "i:0") << r.command;
  }
}

TEST(ProjectRemoval, FailureKeepsTheWholeProject) {
  for (const auto& r : kRemovals) {
    test::ProjectLibrary lib;
    fill_library(lib);
    // ABORT undoes only the statement that hit the trigger. Rows of other tables deleted earlier
    // in the same removal come back only if the command rolls back its whole transaction, and the
    // full trace below depends on that.
    lib.exec("CREATE TRIGGER refuse BEFORE DELETE ON projects BEGIN SELECT RAISE(ABORT, 'refused'); END");
    testing::internal::CaptureStderr();
    auto answer = lib.call(r.command, r.args);
    std::string err = testing::internal::GetCapturedStderr();
    // Emptying the trash does not fail as a whole: it reports the project on stderr and leaves it
    // out of the count. The other two commands pass the database error on in their answer.
    if (r.command == "empty_project_trash") {
      EXPECT_EQ(test::error_of(answer), "<ok: 0>");
      EXPECT_NE(err.find("[GC] ❌ Failed to permanently delete project 1: refused\n"), std::string::npos) << err;
    } else {
      EXPECT_EQ(test::error_of(answer), "Failed to delete project: refused") << r.command;
    }
    EXPECT_EQ(project_1_traces(lib), kProject1Whole) << r.command;
    // The stored count has to agree with the two assets that are still there.
    EXPECT_EQ(lib.value("SELECT asset_count FROM projects WHERE id = 1"), "i:2") << r.command;
    EXPECT_EQ(lib.events(), 0) << r.command;
  }
}

TEST(ProjectTrash, ListRestoreAndRemove) {
  test::ProjectLibrary lib;
  testing::internal::CaptureStdout();
  EXPECT_EQ(test::error_of(lib.call("get_deleted_projects")), "<ok: []>");
  EXPECT_EQ(test::error_of(lib.call("empty_project_trash")), "<ok: 0>");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[GC] ✅ No soft-deleted projects to permanently delete\n"), std::string::npos) << out;

  // Projects 1 and 2 are added in the reverse order of their deletion times, so a list sorted by
  // id would not pass for one sorted by time.
  const std::string cols = "engine_version, asset_count, is_accessible, is_deleted, deleted_at";
  lib.add_project(1, "Old", "/p/Old.uproject", cols, "'5.3', 4, 0, 1, 100");
  lib.add_project(2, "New", "/p/New.uproject", cols, "NULL, 0, 0, 1, 200");
  lib.add_project(3, "Undated", "/p/Undated.uproject", cols, "NULL, 0, 0, 1, NULL");
  lib.add_project(4, "Active", "/p/Active.uproject", cols, "NULL, 0, 1, 0, NULL");
  auto trash = lib.call("get_deleted_projects");
  ASSERT_TRUE(trash) << trash.error();
  // The latest deletion comes first (200, then 100) and the project without a date last. The
  // comparison is on the dumped text, so the order of the keys counts too.
  EXPECT_EQ(trash->dump(),
            R"([{"id":2,"name":"New","path":"/p/New.uproject","engineVersion":null,"assetCount":0,"deletedAt":200},)"
            R"({"id":1,"name":"Old","path":"/p/Old.uproject","engineVersion":"5.3","assetCount":4,"deletedAt":100},)"
            R"({"id":3,"name":"Undated","path":"/p/Undated.uproject","engineVersion":null,"assetCount":0,)"
            R"("deletedAt":null}])");

  struct Case {
    std::string command;
    std::int64_t id;
    std::string answer;
  };
  // The cases run in this order on one library, and the checks below rely on what they leave: 1
  // restored, 2 gone, 3 still in the trash, 4 untouched.
  const Case cases[] = {
      {"restore_project", 99, "Project 99 not found"},
      {"restore_project", 4, "<ok: null>"},  // not in the trash: nothing to do
      {"restore_project", 1, "<ok: null>"},
      {"permanently_delete_project", 4, "Project is not in trash. Use soft-delete first."},
      {"permanently_delete_project", 99, "Project 99 not found"},
      {"permanently_delete_project", 2, "<ok: null>"},
      {"delete_project", 99, "<ok: false>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test::error_of(lib.call(c.command, {{"projectId", c.id}})), c.answer) << c.command << " " << c.id;
  EXPECT_EQ(lib.events(), 0);
  // Restoring clears both is_deleted and deleted_at but does not touch is_accessible, which stays
  // 0 for project 1.
  EXPECT_EQ(lib.rows("SELECT id, is_deleted, deleted_at, is_accessible FROM projects ORDER BY id"),
            (test::Rows{{"i:1", "i:0", "NULL", "i:0"}, {"i:3", "i:1", "NULL", "i:0"}, {"i:4", "i:0", "NULL", "i:1"}}));
  // Restored but still unreachable: out of the project list until a validation finds it.
  EXPECT_EQ(test::error_of(lib.call("get_all_projects")),
            R"(<ok: [{"id":1,"name":"Old","path":"/p/Old.uproject","asset_count":4}]>)");
  // This list holds only the reachable project 4, while get_all_projects above answered with
  // project 1 alone.
  auto listed = lib.call("get_projects_from_db");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], 4);

  testing::internal::CaptureStdout();
  EXPECT_EQ(test::error_of(lib.call("delete_project", {{"projectId", 3}})), "<ok: true>");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[Delete Project] 🗑️ Deleting project id=3...\n[Delete Project] ✅ Project 3 deleted\n");
  // The successful delete_project is the first call here to send an event; restoring, permanent
  // deletion and the delete_project that found nothing sent none.
  EXPECT_EQ(lib.events(), 1);

  EXPECT_EQ(test::error_of(lib.call("delete_project", Json::object())),
            "invalid args `projectId` for command `delete_project`: command delete_project missing required key "
            "projectId");
}

TEST(ProjectFavorites, ToggleAnswersTheNewState) {
  struct Case {
    std::string stored;
    std::string answer;
    std::string after;
  };
  // NULL counts as off and any value other than 0 as on: 5 becomes 0, not some other number.
  const Case cases[] = {
      {"NULL", "<ok: true>", "i:1"},
      {"0", "<ok: true>", "i:1"},
      {"1", "<ok: false>", "i:0"},
      {"5", "<ok: false>", "i:0"},
  };
  for (const auto& c : cases) {
    test::ProjectLibrary lib;
    lib.add_project(1, "P", "/p/P.uproject", "is_favorite", c.stored);
    EXPECT_EQ(test::error_of(lib.call("toggle_project_favorite", {{"projectId", 1}})), c.answer) << c.stored;
    EXPECT_EQ(lib.value("SELECT is_favorite FROM projects WHERE id = 1"), c.after) << c.stored;
  }
  test::ProjectLibrary lib;
  lib.add_project(1, "P", "/p/P.uproject");
  EXPECT_EQ(test::error_of(lib.call("toggle_project_favorite", {{"projectId", 2}})),
            "Failed to read favorite state: Query returned no rows");
  // A toggle for an unknown id must not fall on another project.
  EXPECT_EQ(lib.value("SELECT is_favorite FROM projects WHERE id = 1"), "i:0");
}

TEST(ProjectFavorites, ConcurrentTogglesEachAnswerTheirOwnResult) {
  test::ProjectLibrary lib;
  lib.add_project(1, "P", "/p/P.uproject");
  // An even number, so the last toggle brings the state back to the 0 it started from.
  constexpr int kToggles = 64;
  std::vector<std::future<shell::CommandResult>> answers;
  // The toggles are sent before the first answer is awaited, so they may overlap. If reading and
  // writing the state were separate steps, two toggles could both read 0 and both answer true, and
  // the halves would no longer be 32 and 32.
  for (int i = 0; i < kToggles; ++i)
    answers.push_back(test::send_command(lib.shell(), "toggle_project_favorite", {{"projectId", 1}}));
  int on = 0, off = 0;
  for (auto& f : answers) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error();
    ++(r->get<bool>() ? on : off);
  }
  // The states run 1, 0, 1, 0, ...: half of the answers are each.
  EXPECT_EQ(on, kToggles / 2);
  EXPECT_EQ(off, kToggles / 2);
  EXPECT_EQ(lib.value("SELECT is_favorite FROM projects WHERE id = 1"), "i:0");
}
