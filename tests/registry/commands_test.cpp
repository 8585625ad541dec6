/*
 * Runs the upsert_project_in_db command by name against a fresh library and real files in a
 * temporary folder. The fixture hands the shell a pool and an asset scope and keeps its own
 * reference to both, so a test can call the command and then look directly at what it changed.
 * Those effects are rows in the projects table, the id in the project file and the folders opened
 * in the scope. The failing calls are checked for the exact error text and for leaving table and
 * file as they were.
 */
#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "db/pool.hpp"
#include "registry/commands.hpp"
#include "registry/uproject.hpp"
#include "registry_fixture.hpp"
#include "doors/asset_scope.hpp"
#include "shell/asset_folders.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// The command as the page calls it: through the dispatcher, with a real pool and the scope of
// pictures the page may read.
class UpsertCommand : public ::testing::Test {
 protected:
  UpsertCommand() {
    sh.manage(pool);
    // The lambda holds its own shared pointer to the scope, so folders allowed by the command show
    // up in the fixture's scope.
    sh.manage(std::make_shared<shell::AssetFolders>(
        shell::AssetFolders{[s = scope](const fs::path& d) { s->allow_dir(d); }}));
    shell::register_table(sh, registry::registry_commands());
  }

  shell::CommandResult invoke(const std::string& path, const std::string& name = "Demo") {
    return test::call_command(sh, "upsert_project_in_db",
                              Json{{"projectPath", path}, {"projectName", name}, {"engineVersion", "5.3"}});
  }
  // The count comes back as text with a type prefix: one row reads "i:1", an empty table "i:0".
  std::string projects() {
    auto lease = pool->get();
    return test::value(**lease, "SELECT COUNT(*) FROM projects");
  }

  // Members are destroyed in reverse order: the shell goes first, and the library the pool was
  // opened from goes last.
  test::FreshLibrary library;
  test::TempDir dir;
  test::FakeMounts mounts{{"/"}};
  std::shared_ptr<db::DbPool> pool = library.open_pool();
  std::shared_ptr<doors::AssetScope> scope = std::make_shared<doors::AssetScope>();
  shell::Shell sh{4};
};

}  // namespace

TEST_F(UpsertCommand, RegistersAndLetsThePageReadTheProjectsPictures) {
  const fs::path p = dir / "Game" / "Game.uproject";
  test::write_file(p, test::uproject_text());
  const fs::path picture = dir / "Game" / "OrlixLinkData" / "Chair.png";
  test::write_file(picture, "PNG");
  // Refused before the call, so the later permission can only come from the command.
  EXPECT_FALSE(scope->allows(picture.string()));

  auto r = invoke(p.string(), "Game");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_number_integer()) << r->dump();
  EXPECT_TRUE(scope->allows(picture.string()));
  EXPECT_NE(registry::read_project_uuid(p.string()).value(), std::nullopt);
  // Registering the same path again gives the same number and adds no second row.
  EXPECT_EQ(invoke(p.string(), "Game"), r);
  EXPECT_EQ(projects(), "i:1");
}

TEST_F(UpsertCommand, RefusesAnythingButAnExistingProjectFileAndTouchesNothing) {
  const std::string content = test::uproject_text();
  test::write_file(dir / "Game" / "Game.txt", content);
  test::write_file(dir / "Game" / "Game.uproject.bak", content);
  fs::create_directories(dir / "Folder.uproject");
  struct Case {
    fs::path path;
    std::string error;  // {} is the path
  };
  // The missing file has the right extension, so only its absence can refuse it; the folder has
  // the right name but is no file.
  const Case cases[] = {
      {dir / "Missing" / "Missing.uproject", "Project file does not exist: {}"},
      {dir / "Game" / "Game.txt", "Not a .uproject file: {}"},
      {dir / "Game" / "Game.uproject.bak", "Not a .uproject file: {}"},
      {dir / "Folder.uproject", "Not a .uproject file: {}"},
  };
  for (const auto& c : cases) {
    auto r = invoke(c.path.string());
    // A call that wrongly succeeds becomes "<ok>" and fails the comparison, as error() may not be
    // read from a success.
    EXPECT_EQ(r ? "<ok>" : r.error(), fmt::format(fmt::runtime(c.error), c.path.string()));
  }
  EXPECT_EQ(test::read_file(dir / "Game" / "Game.txt"), content);
  EXPECT_EQ(projects(), "i:0");

  // The extension in any ASCII letter case is a project file.
  test::write_file(dir / "Caps" / "CAPS.UPROJECT", content);
  auto caps = invoke((dir / "Caps" / "CAPS.UPROJECT").string());
  EXPECT_TRUE(caps) << caps.error();
}

TEST_F(UpsertCommand, FailedRegistrationIsRolledBackWhole) {
  {
    // The inner scope ends the lease before the command needs a connection; the trigger is stored
    // in the database, so it fires on whichever connection is used.
    auto lease = pool->get();
    ASSERT_TRUE((*lease)->exec("CREATE TRIGGER refuse_collections BEFORE INSERT ON collections BEGIN "
                               "SELECT RAISE(ABORT, 'no new collections'); END"));
  }
  const fs::path p = dir / "Game" / "Game.uproject";
  const std::string content = test::uproject_text();
  test::write_file(p, content);
  test::write_file(dir / "Game" / "OrlixLinkData" / "Chair.json", "{}");

  auto r = invoke(p.string());
  EXPECT_EQ(r ? "<ok>" : r.error(),
            "Failed to upsert project: Failed to create project collection: no new collections");
  EXPECT_EQ(projects(), "i:0");
  EXPECT_EQ(test::read_file(p), content);
}
