/*
 * Checks how a folder path such as "Props/Kitchen" becomes a chain of nested collections below a
 * project's root collection, and how that chain is found again later. The tests call the function
 * through a fixture that turns its result into text, then read the collections table to see what
 * was made. They also cover the memo that spares repeated root checks within a batch, the source
 * of new ids, and the error texts.
 */
#include "indexer/folder_collections.hpp"

#include <gtest/gtest.h>

#include "indexer_fixture.hpp"

namespace orlix {
namespace {

namespace fs = std::filesystem;
using indexer::ensure_folder_collections;

// Two projects with the same layout show that equal folder names in different projects stay apart.
class FolderCollections : public test::IndexerLibrary {
 protected:
  FolderCollections() {
    game = make_project("Game");
    other = make_project("Other");
    // The root collection is kept only for projects whose link-data folder has content.
    write_record(game, "A/a.json", "{}");
    write_record(other, "A/a.json", "{}");
    // The rows are inserted directly, with fixed ids, because the function under test takes a
    // project id and looks up the name and path itself.
    exec(fmt::format(
        "INSERT INTO projects (id, name, path, uuid) VALUES (1, 'Game', '{}', 'u1'), (2, 'Other', '{}', 'u2')",
        game.string(), other.string()));
  }
  // Gives the collection id or "error: " plus the message, so one comparison covers both outcomes.
  // What was printed by the latest call stays in the fixture's output string.
  std::string ensure(std::int64_t project, std::optional<std::string> folders,
                     indexer::CollectionMemo* memo = nullptr) {
    testing::internal::CaptureStdout();
    auto r = ensure_folder_collections(conn, project, folders, memo);
    out = testing::internal::GetCapturedStdout();
    return r ? *r : "error: " + r.error();
  }
  // name <- parent name, for every collection below the project roots.
  test::Rows tree() {
    // The inner join leaves out the roots, which have no parent. Rows made at the same time are
    // put in insertion order by rowid, and the last column is 1 when both timestamps agree.
    return rows("SELECT c.name, p.name, c.type, c.is_system, c.order_index, c.created_at = c.updated_at FROM "
                "collections c JOIN collections p ON p.id = c.parent_id ORDER BY c.created_at, c.rowid");
  }
  fs::path game, other;
};

TEST_F(FolderCollections, LevelsAreMadeOnceUnderTheProjectsRoot) {
  // No folder, an empty one and one of slashes only all mean the root itself.
  for (std::optional<std::string> none :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"///"}})
    EXPECT_EQ(ensure(1, none), "project-1");
  EXPECT_EQ(value("SELECT name FROM collections WHERE id = 'project-1'"), "t:Game");

  // Empty parts between and after slashes are skipped, so this names the same two levels as
  // "Props/Kitchen".
  const std::string kitchen = ensure(1, "Props//Kitchen/");
  EXPECT_EQ(kitchen.size(), 21u) << kitchen;
  EXPECT_EQ(ensure(1, "Props/Kitchen"), kitchen);
  EXPECT_NE(ensure(1, " Props/Kitchen"), kitchen);     // a leading blank is another name
  EXPECT_NE(ensure(1, "props/Kitchen"), kitchen);      // so is another letter case
  EXPECT_NE(ensure(2, "Props/Kitchen"), kitchen);      // and another project
  EXPECT_EQ(ensure(1, "Props\\Kitchen").size(), 21u);  // a backslash belongs to the name
  const test::Rows made = tree();
  // Four paths of two levels each make 8 rows, and the backslash name makes a single one: 9. The
  // repeated request adds none.
  ASSERT_EQ(made.size(), 9u);
  EXPECT_EQ(made[0], (std::vector<std::string>{"t:Props", "t:Game", "t:user", "i:0", "i:0", "i:1"}));
  EXPECT_EQ(made[1], (std::vector<std::string>{"t:Kitchen", "t:Props", "t:user", "i:0", "i:0", "i:1"}));
}

TEST_F(FolderCollections, ACollectionOfThatNameServesAsTheLevel) {
  exec("INSERT INTO collections (id, name, parent_id, order_index, type, created_at, updated_at) VALUES "
       "('project-1', 'Game', NULL, 1, 'user', 1, 1), ('mine', 'Props', 'project-1', 3, 'user', 1, 1)");
  // Props already exists under the root as "mine", so only Kitchen is made, as its child.
  const std::string kitchen = ensure(1, "Props/Kitchen");
  EXPECT_EQ(value(fmt::format("SELECT parent_id FROM collections WHERE id = '{}'", kitchen)), "t:mine");
  EXPECT_EQ(*indexer::find_folder_collection(conn, 1, "Props/Kitchen"), kitchen);
  EXPECT_EQ(*indexer::find_folder_collection(conn, 1, std::nullopt), "project-1");
  // The outer dereference unwraps a successful lookup; the empty optional inside means that no
  // such collection exists.
  EXPECT_EQ(*indexer::find_folder_collection(conn, 1, "Props/Hall"), std::nullopt);  // looked up, never made
  EXPECT_EQ(value("SELECT COUNT(*) FROM collections WHERE name = 'Hall'"), "i:0");
}

TEST_F(FolderCollections, EveryCallChecksTheRootUnlessTheTransactionRemembers) {
  EXPECT_EQ(ensure(1, std::nullopt), "project-1");
  exec("DELETE FROM collections WHERE id = 'project-1'");
  EXPECT_EQ(ensure(1, std::nullopt), "project-1");
  EXPECT_NE(out.find("Re-creating missing root collection"), std::string::npos) << out;
  // A root whose name differs from the project's is corrected by the next call without a memo.
  exec("UPDATE collections SET name = 'Renamed' WHERE id = 'project-1'");
  ensure(1, "A");
  EXPECT_EQ(value("SELECT name FROM collections WHERE id = 'project-1'"), "t:Game");

  // Within one batch the check runs once per project; forgetting starts over.
  indexer::CollectionMemo memo;
  ensure(1, "A", &memo);
  // The memo has already recorded project 1 as checked, so the next call leaves this name alone
  // until the memo forgets.
  exec("UPDATE collections SET name = 'Renamed' WHERE id = 'project-1'");
  ensure(1, "A", &memo);
  EXPECT_EQ(value("SELECT name FROM collections WHERE id = 'project-1'"), "t:Renamed");
  memo.forget();
  ensure(1, "A", &memo);
  EXPECT_EQ(value("SELECT name FROM collections WHERE id = 'project-1'"), "t:Game");
}

TEST_F(FolderCollections, NewIdsComeFromTheGivenSource) {
  unsigned char next = 2;
  // Every byte of one request gets the same value, so an id is one character repeated. Props is
  // made first from bytes of 2 and becomes all '0'; Kitchen follows with 3 and becomes all '1'.
  // The root takes nothing from the source.
  indexer::CollectionMemo memo([&](std::span<unsigned char> bytes) {
    for (auto& b : bytes) b = next;
    ++next;
  });
  EXPECT_EQ(ensure(1, "Props/Kitchen", &memo), std::string(21, '1'));  // alphabet[3]
  EXPECT_EQ(value("SELECT id FROM collections WHERE name = 'Props'"), "t:" + std::string(21, '0'));
}

TEST_F(FolderCollections, FailuresNameWhatWasMissing) {
  EXPECT_EQ(ensure(9, "A"), "error: Failed to get project name: Query returned no rows");
  // The trigger refuses only the level named Bad, so Good can be inserted first and the failure
  // comes from the second level, with SQLite's message passed on unchanged.
  exec("CREATE TEMP TRIGGER refuse_level BEFORE INSERT ON collections WHEN NEW.name = 'Bad' BEGIN "
       "SELECT RAISE(ABORT, 'no levels here'); END");
  EXPECT_EQ(ensure(1, "Good/Bad"), "error: no levels here");
}

}  // namespace
}  // namespace orlix
