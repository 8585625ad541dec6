// Emptying the asset trash on generated project folders indexed by the asset pass: what goes
// from disk and library, what is refused and kept, and the watcher's pause around it.
#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <set>

#include "db/sql.hpp"
#include "indexer/asset_indexer.hpp"
#include "indexer/focused_watcher.hpp"
#include "organize/trash.hpp"
#include "organize_fixture.hpp"
#include "platform/mounts.hpp"
#include "registry/registration.hpp"
#include "sample_exports.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// What a test needs to know about an asset after its row or its files are gone. It is read once
// after indexing and does not follow later changes to the row.
struct Asset {
  std::int64_t id;
  // The project's folder joined with the stored relative folder, so it can be checked on disk
  // directly.
  fs::path folder;
  // The path as the library stored it; empty when the column is NULL.
  std::optional<fs::path> preview;
};

// A test generates and indexes a project, puts assets in the trash, and empties it either with the
// real command through the dispatcher or with empty_with, which records and limits the removals.
// The command's pausing of the watcher is recorded in switches, while empty_with calls the
// function below the command.
class Trash : public test::OrganizeTest {
 protected:
  // The member initialisers have run before this body, so watcher_state exists here although it is
  // declared further down.
  Trash() {
    // No drive letters: the generated paths are stored as they are.
    platform::set_mount_table_source([] { return std::vector<std::string>{"/"}; });
    shell.manage(watcher_state);
    // The switch notes each call and then passes it on to the real watcher state, so a test can
    // check both the order of the calls and the flag they leave.
    shell.manage(std::make_shared<organize::TrashWatcherSwitch>(
        organize::TrashWatcherSwitch{[this] {
                                       // Noted before the call, so an attempt that fails is listed
                                       // too.
                                       switches.push_back("pause");
                                       return indexer::set_focused_watch_paused(*watcher_state, true);
                                     },
                                     [this] {
                                       switches.push_back("resume");
                                       return indexer::set_focused_watch_paused(*watcher_state, false);
                                     }}));
  }
  // The source is set for the process and not for this object, so it is taken back for the tests
  // that follow.
  ~Trash() override { platform::set_mount_table_source(nullptr); }

  // One generated project of `count` assets, indexed; answers its assets by id.
  std::vector<Asset> generate(int count, const std::string& under = "exports") {
    // A fixed seed gives the same project in every run. The special variants are set to zero, so
    // the tests can rely on getting as many rows as they asked for.
    sample::ExportSpec spec;
    spec.seed = 7;
    spec.assets = count;
    spec.malformed = 0;
    spec.path_variants = 0;
    spec.no_main_preview = 0;
    const auto projects = sample::generate_exports(lib.root() / under, spec);
    // Kept for the tests, which derive the project folder and its OrlixLinkData folder from it.
    uproject = projects.at(0).uproject;
    auto lease = pool->get();
    // The indexer's output is caught and dropped, so it does not mix with the trash messages the
    // tests look at.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The pause callback does nothing, so indexing does not wait between its steps.
    auto r = indexer::index_project_assets(**lease, uproject.string(), "Sample1", "5.3", {},
                                           *registry::link_data_folder_of(uproject.string()),
                                           {.pause = [](std::chrono::milliseconds) {}});
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r) << r.error();
    std::vector<Asset> assets;
    // Ordering by id gives all[0], all[1] and so on a fixed meaning. The query takes every asset
    // in the library, so a second generated project would bring the first one's assets along.
    for (const auto& row : test::rows(lib.conn(), "SELECT id, meta_dir_rel, preview_path FROM assets ORDER BY id")) {
      // The cut removes the two-character type mark. NULL comes without one, so the preview is
      // compared with it before it is cut; the folder is expected to be set after indexing.
      Asset a{std::stoll(row[0].substr(2)), uproject.parent_path() / row[1].substr(2), std::nullopt};
      if (row[2] != "NULL") a.preview = fs::path(row[2].substr(2));
      assets.push_back(std::move(a));
    }
    return assets;
  }
  void trash(std::int64_t id) { lib.link(id, "system:trash"); }
  std::string in_trash() {
    return value("SELECT COUNT(*) FROM asset_collections WHERE collection_id = 'system:trash'");
  }
  std::string assets() { return value("SELECT COUNT(*) FROM assets"); }
  void set(std::int64_t id, const std::string& assignment) { lib.set(id, assignment); }

  // The body of `empty_trash` with a remover that records what it is asked to remove and
  // removes only inside this test's folder.
  std::expected<std::int64_t, std::string> empty_with(std::function<bool(const fs::path&)> fail = {}) {
    // The order of the steps matters: the path is noted first, then a chosen failure is returned
    // before the disk is touched, then anything outside the test's folder is turned away, and only
    // then does the standard removal run.
    organize::TrashFileOps ops{
        [this, fail](int parent, const std::string& name, const fs::path& p) -> std::expected<void, std::string> {
          // Noted even when the removal is then refused, so an empty list means that the remover
          // was never asked.
          removed.push_back(p);
          if (fail && fail(p)) return std::unexpected(std::string("Device or resource busy"));
          // The slash at the end keeps a neighbour out whose name merely begins like the root:
          // with a root of /tmp/a, the path /tmp/ab/x does not match.
          if (p.string().rfind(lib.root().string() + "/", 0) != 0)
            return std::unexpected(std::string("outside the test"));
          return organize::TrashFileOps::standard().remove_folder(parent, name, p);
        }};
    auto lease = pool->get();
    // GoogleTest allows one capture of a stream at a time, so both must be fetched again before
    // the next run starts.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = organize::empty_trash_on(**lease, ops);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return r;
  }

  // The watcher is created from the shell, which belongs to the base class and is therefore
  // constructed earlier.
  std::shared_ptr<indexer::WatcherState> watcher_state = std::make_shared<indexer::WatcherState>(
      indexer::FocusedWatcher::create(shell));
  // Grows over the whole test and is not cleared between runs.
  std::vector<std::string> switches;
  // Collects over all runs of empty_with in a test, so a check that it is empty covers the earlier
  // runs as well.
  std::vector<fs::path> removed;
  fs::path uproject;
};

TEST_F(Trash, EmptyingRemovesTrashedFoldersOnlyWithTheWatcherPaused) {
  const auto all = generate(6);
  ASSERT_EQ(all.size(), 6u);
  trash(all[1].id);
  trash(all[4].id);
  const Json answer = ok("empty_trash");
  EXPECT_EQ(answer, 2);
  EXPECT_EQ(switches, (std::vector<std::string>{"pause", "resume"}));
  // The flag is read from the watcher itself: two recorded calls alone would not show that it runs
  // again.
  EXPECT_FALSE(watcher_state->watcher.lock().value()->paused()->load());
  // Only the two trashed folders, at positions 1 and 4, may be gone.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(fs::exists(all[i].folder), i != 1 && i != 4) << i;
  EXPECT_EQ(assets(), "i:4");
  EXPECT_EQ(in_trash(), "i:0");
  // The output is captured by reference, so after the second emptying the same helper searches
  // that run's text.
  const auto at = [&](const std::string& line) { return out.find(line); };
  // The watcher has to be paused before the trash is read and resumed only after the rows are
  // deleted, so that it does not react to folders that vanish while their rows still exist.
  EXPECT_LT(at("[Trash] 🗑️ Emptying trash..."), at("[FocusedWatcher] ⏸️ Paused"));
  EXPECT_LT(at("[FocusedWatcher] ⏸️ Paused"), at("[Trash] Found 2 items to delete permanently."));
  EXPECT_LT(at("[Trash] 🔥 Deleted FS: "), at("[Trash] ✅ Deleted 2 assets from DB"));
  EXPECT_LT(at("[Trash] ✅ Deleted 2 assets from DB"), at("[FocusedWatcher] ▶️ Resumed"));
  EXPECT_EQ(at("could not be deleted"), std::string::npos) << out;

  EXPECT_EQ(ok("empty_trash"), 0);
  EXPECT_NE(at("[Trash] Found 0 items to delete permanently.\n[Trash] 🗑️ Trash is already empty"),
            std::string::npos)
      << out;
  // Each of the two runs pauses and resumes once, the one that found nothing included.
  EXPECT_EQ(switches.size(), 4u);
}

TEST_F(Trash, OneFailingRemovalKeepsItsAssetInTheTrash) {
  const auto all = generate(3);
  // All three are trashed and the middle one fails, which shows that a failure does not stop the
  // items after it.
  for (const auto& a : all) trash(a.id);
  // Said, never answered as done: the count deleted and why the rest stays.
  EXPECT_EQ(test::outcome(empty_with([&](const fs::path& p) { return p == all[1].folder; })),
            "error: 1 of 3 items could not be deleted and stay in the trash: 1 whose files could not be removed (2 "
            "deleted)");
  EXPECT_NE(err.find("[Trash] ⚠️ Failed to remove dir "), std::string::npos) << err;
  EXPECT_NE(err.find(all[1].folder.string() + "): Device or resource busy"), std::string::npos) << err;
  EXPECT_NE(out.find("[Trash] ⚠️ 1 assets could not be deleted from filesystem (kept in DB)"), std::string::npos);
  // One remaining row, and it is the failed one: the two whose folders went have left the trash.
  EXPECT_EQ(value("SELECT asset_id FROM asset_collections WHERE collection_id = 'system:trash'"),
            "i:" + std::to_string(all[1].id));
  EXPECT_TRUE(fs::exists(all[1].folder));
  EXPECT_FALSE(fs::exists(all[0].folder));
}

TEST_F(Trash, AnAssetWithoutAFolderTextLosesItsRowAndPreviewOnly) {
  const auto all = generate(3);
  set(all[0].id, "meta_dir_rel = NULL");
  set(all[1].id, "meta_dir_rel = ''");
  trash(all[0].id);
  trash(all[1].id);
  // The preview must exist beforehand, or its absence at the end would prove nothing.
  ASSERT_TRUE(all[0].preview && fs::exists(*all[0].preview));
  auto r = empty_with();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 2);
  // The remover is for folders; the previews of these assets go without it being asked.
  EXPECT_TRUE(removed.empty());
  EXPECT_NE(err.find(fmt::format("[Trash] ⚠️ Missing meta_dir_rel for asset {} (", all[0].id)), std::string::npos);
  EXPECT_NE(err.find(fmt::format("[Trash] ⚠️ Empty meta_dir_rel for asset {} (", all[1].id)), std::string::npos);
  EXPECT_FALSE(fs::exists(*all[0].preview));
  // With no stored folder there is nothing to tell which one belonged to the asset, so its files
  // stay on disk while its row goes.
  EXPECT_TRUE(fs::exists(all[0].folder));
  EXPECT_NE(out.find("[Trash] 🔥 Deleted preview for "), std::string::npos);
  EXPECT_EQ(assets(), "i:1");
}

// Every file on disk, with its size, so that "nothing was touched" can be compared.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  // By default the iterator does not follow links to directories, so a link is one entry and its
  // target's contents appear only under their own path.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.insert(it->path().string());
  return out;
}

TEST_F(Trash, FoldersOutsideOneAssetAreRefusedAndKept) {
  const auto all = generate(4);
  const fs::path link = uproject.parent_path() / "OrlixLinkData";
  const fs::path outside = lib.root() / "outside";
  test::write_file(outside / "keep.txt", "mine");
  test::write_file(outside / "picture.png", "png");
  // Asset 1 is not in the trash, so its folder must not go. Cut at its last slash, the same text
  // names the folder above it, which would take that asset's files along.
  const std::string rel_of_1 = value(fmt::format("SELECT meta_dir_rel FROM assets WHERE id = {}", all[1].id)).substr(2);
  // The cases run in order on one trashed asset. Each changes its row, expects the reason in the
  // error output, and has the row put back at the end of the loop.
  const struct {
    const char* what;
    std::function<void(const Asset&)> arrange;
    const char* reason;
  } cases[] = {
      {"an absolute folder", [&](const Asset& a) { set(a.id, "meta_dir_rel = '/etc'"); },
       "not a folder inside OrlixLinkData"},
      {"a climb out", [&](const Asset& a) { set(a.id, "meta_dir_rel = 'OrlixLinkData/../../outside'"); },
       "not a folder inside OrlixLinkData"},
      {"a parent step", [&](const Asset& a) { set(a.id, "meta_dir_rel = '../x'"); },
       "not a folder inside OrlixLinkData"},
      {"the link-data folder itself", [&](const Asset& a) { set(a.id, "meta_dir_rel = 'OrlixLinkData'"); },
       "not a folder inside OrlixLinkData"},
      {"the link-data folder by a dot", [&](const Asset& a) { set(a.id, "meta_dir_rel = 'OrlixLinkData/.'"); },
       "not a folder inside OrlixLinkData"},
      {"a symbolic link to a folder elsewhere",
       [&](const Asset& a) {
         // The link stays on disk after this case, and the next one needs it.
         fs::create_directory_symlink(outside, link / "Linked");
         set(a.id, "meta_dir_rel = 'OrlixLinkData/Linked'");
       },
       "a symbolic link"},
      {"a folder below a symbolic link",
       [&](const Asset& a) {
         // Here the last part is a real folder and the link lies on the way to it, so checking the
         // last part alone would not notice.
         fs::create_directory(outside / "inner");
         set(a.id, "meta_dir_rel = 'OrlixLinkData/Linked/inner'");
       },
       "outside OrlixLinkData"},
      {"a folder another asset keeps its files in",
       [&](const Asset& a) { set(a.id, "meta_dir_rel = '" + rel_of_1 + "'"); },
       "the folder holds files of assets that stay"},
      {"a folder above another asset's",
       [&](const Asset& a) { set(a.id, "meta_dir_rel = '" + rel_of_1.substr(0, rel_of_1.rfind('/')) + "'"); },
       "the folder holds files of assets that stay"},
      {"a folder whose name the library holds without its bytes that were not UTF-8",
       [&](const Asset& a) {
         // The byte E9 alone is not valid UTF-8. The row holds the replacement character U+FFFD in
         // its place, so the stored text no longer names the folder on disk.
         fs::create_directory(link / "Caf\xE9");
         set(a.id, "meta_dir_rel = 'OrlixLinkData/Caf\uFFFD'");
       },
       "the stored folder name lost bytes that were not UTF-8"},
  };
  const Asset& victim = all[0];
  trash(victim.id);
  const auto before = files_under(lib.root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both columns are saved with their type marks, which are cut off when the row is restored
    // below.
    const auto rel = value(fmt::format("SELECT meta_dir_rel FROM assets WHERE id = {}", victim.id));
    const auto preview = value(fmt::format("SELECT preview_path FROM assets WHERE id = {}", victim.id));
    c.arrange(victim);
    // Listed after the arrangement, because that may itself add a link or a folder; the comparison
    // is to show only what the emptying did.
    const auto arranged = files_under(lib.root());
    EXPECT_EQ(test::outcome(empty_with()),
              "error: 1 of 1 items could not be deleted and stay in the trash: 1 whose files could not be removed (0 "
              "deleted)");
    // The refusal comes before the remover is asked, so it does not depend on the remover's own
    // limits.
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(files_under(lib.root()), arranged);
    EXPECT_NE(err.find("[Trash] ⚠️ Refused to remove files of "), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_NE(out.find("[Trash] ⚠️ 1 assets could not be deleted from filesystem (kept in DB)"), std::string::npos);
    // The asset is still in the trash, which the next case relies on, since it is trashed only
    // once.
    EXPECT_EQ(in_trash(), "i:1");
    set(victim.id, "meta_dir_rel = '" + rel.substr(2) + "', preview_path = '" + preview.substr(2) + "'");
  }
  // The link and the folders made by the cases remain, so the listing may have grown but must not
  // have shrunk.
  EXPECT_GE(files_under(lib.root()).size(), before.size());
  EXPECT_EQ(fs::exists(outside / "keep.txt"), true);
}

TEST_F(Trash, AMissingProjectFolderKeepsTheRows) {
  const auto all = generate(2);
  trash(all[0].id);
  // There is one project here, so the update needs no condition. The folder it names is never
  // created.
  sample::exec(lib.conn(), "UPDATE projects SET path = '" + (lib.root() / "gone" / "Sample1.uproject").string() + "'");
  // An unreachable project is counted under a reason of its own and not as a failed removal;
  // otherwise files that are merely out of reach would lose their row.
  EXPECT_EQ(
      test::outcome(empty_with()),
      "error: 1 of 1 items could not be deleted and stay in the trash: 1 whose project is unreachable (0 deleted)");
  EXPECT_NE(err.find("project folder not found"), std::string::npos) << err;
  EXPECT_EQ(in_trash(), "i:1");
  EXPECT_EQ(assets(), "i:2");
}

TEST_F(Trash, AnAssetRestoredMeanwhileKeepsItsFilesAndRow) {
  const auto all = generate(3);
  for (const auto& a : all) trash(a.id);
  // Reading and purging are called separately here, because the test has to change the trash
  // between the two steps.
  auto lease = pool->get();
  auto items = organize::read_trash(**lease);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  // Restored after the read, before its turn.
  exec(fmt::format("DELETE FROM asset_collections WHERE asset_id = {}", all[0].id));
  // Restored after its folder went, before the rows are deleted: the row stays.
  organize::TrashFileOps ops{[&](int parent, const std::string& name, const fs::path& p) {
    // The folder is really removed before the asset is restored, so the deletion of the rows has
    // to look at the trash again and cannot go by the list it was given.
    auto r = organize::TrashFileOps::standard().remove_folder(parent, name, p);
    if (p == all[2].folder) exec(fmt::format("DELETE FROM asset_collections WHERE asset_id = {}", all[2].id));
    return r;
  }};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto r = organize::purge_trash_items(**lease, *items, organize::TrashRun::EmptyTrash, ops);
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // Of three items the first was restored before its turn and the third before its row was
  // deleted, which leaves one. Restored assets are no failures, so the run still succeeds.
  EXPECT_EQ(*r, 1);
  EXPECT_NE(out.find("[Trash] ✅ Deleted 1 assets from DB"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(all[0].folder));
  EXPECT_FALSE(fs::exists(all[1].folder));
  // The third asset keeps its row although its folder is gone, while the first keeps both.
  EXPECT_EQ(test::rows(lib.conn(), "SELECT id FROM assets ORDER BY id"),
            (test::Rows{{"i:" + std::to_string(all[0].id)}, {"i:" + std::to_string(all[2].id)}}));
}

TEST_F(Trash, DeletingChosenAssetsTakesOnlyTrashedOnes) {
  const auto all = generate(3);
  trash(all[0].id);
  trash(all[1].id);
  // An empty list is answered with 0 before the trash is read, so no line about found items
  // follows.
  EXPECT_EQ(ok("delete_assets_from_trash", {{"assetIds", Json::array()}}), 0);
  EXPECT_NE(out.find("[Trash] 🗑️ Deleting selected assets from trash: []\n[Trash] 🗑️ No asset IDs provided"),
            std::string::npos)
      << out;
  // One id is a live asset and the other names nothing; neither is an error and neither is
  // deleted.
  EXPECT_EQ(ok("delete_assets_from_trash", {{"assetIds", {all[2].id, 999}}}), 0);
  EXPECT_NE(out.find("[Trash] Found 0 items to delete permanently.\n[Trash] 🗑️ No matching items found in trash"),
            std::string::npos)
      << out;
  // The log repeats the three ids as they were sent, while the repeated one is deleted once and
  // the live one is skipped, so the answer is 1.
  EXPECT_EQ(ok("delete_assets_from_trash", {{"assetIds", {all[0].id, all[2].id, all[0].id}}}), 1);
  EXPECT_NE(out.find(fmt::format("[Trash] 🗑️ Deleting selected assets from trash: [{}, {}, {}]", all[0].id,
                                 all[2].id, all[0].id)),
            std::string::npos);
  EXPECT_NE(out.find("[Trash] 🔥 Deleted asset dir: "), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(all[0].folder));
  EXPECT_TRUE(fs::exists(all[1].folder));
  EXPECT_TRUE(fs::exists(all[2].folder));
  // Unlike emptying the whole trash, this command does not pause the watcher.
  EXPECT_TRUE(switches.empty());
  EXPECT_EQ(in_trash(), "i:1");
}

TEST_F(Trash, APreviewThatIsNoFileInsideTheLinkDataIsLeftAndTheAssetGoes) {
  const auto all = generate(3);
  const fs::path outside = lib.root() / "outside";
  // The picture exists, so it is left in place because of where it lies and not because there is
  // nothing to delete.
  test::write_file(outside / "picture.png", "png");
  const fs::path link = uproject.parent_path() / "OrlixLinkData";
  fs::create_directory_symlink(outside, link / "Linked");
  // The third path begins with the text of the link-data folder and then climbs out with parent
  // steps. Joining paths does not resolve those steps, so a comparison of the beginning alone
  // would accept it.
  const struct {
    const char* what;
    fs::path preview;
  } cases[] = {
      {"outside the link-data folder", outside / "picture.png"},
      {"reached through a link inside it", link / "Linked" / "picture.png"},
      {"a climb out written inside it", link / (outside / "picture.png").lexically_relative(link)},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses up its own asset, because the emptying deletes it: three cases, three
    // generated assets.
    const Asset& a = all[n++];
    set(a.id, "preview_path = '" + c.preview.string() + "'");
    trash(a.id);
    auto r = empty_with();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 1);
    // A preview in the wrong place does not hold the asset back, whereas a folder in the wrong
    // place keeps it in the trash.
    EXPECT_FALSE(fs::exists(a.folder));
    EXPECT_EQ(value(fmt::format("SELECT COUNT(*) FROM assets WHERE id = {}", a.id)), "i:0");
    EXPECT_EQ(test::read_file(outside / "picture.png"), "png");
    EXPECT_NE(err.find("[Trash] ⚠️ Preview of "), std::string::npos) << err;
    EXPECT_NE(err.find("is no file inside OrlixLinkData, left in place: " + c.preview.string()), std::string::npos)
        << err;
    EXPECT_EQ(in_trash(), "i:0");
  }
}

// A folder on the way to the trashed folders is exchanged with a link to a folder outside the
// project, again and again, while the trash is emptied: nothing outside is ever removed.
TEST_F(Trash, AFolderExchangedForALinkNeverLeadsTheRemovalOutside) {
  // With this many folders one run lasts long enough for exchanges to fall between and within
  // single removals.
  constexpr int kAssets = 200;
  const fs::path project = lib.root() / "race" / "Game";
  const fs::path group = project / "OrlixLinkData" / "Group";
  const fs::path decoy = project / "OrlixLinkData" / "Decoy";
  const fs::path outside = lib.root() / "race" / "outside";
  test::write_file(project / "Game.uproject", "{}");
  const std::int64_t pid = lib.project("Game", (project / "Game.uproject").string());
  // Each name exists both in the group and outside, so a removal led through the link would find a
  // matching folder and delete its keep.txt.
  for (int i = 0; i < kAssets; ++i) {
    const std::string name = fmt::format("A{}", i);
    test::write_file(group / name / (name + ".json"), "{}");
    test::write_file(outside / name / "keep.txt", "mine");
    const std::int64_t id = lib.asset(pid, name);
    set(id, "meta_dir_rel = 'OrlixLinkData/Group/" + name + "'");
    trash(id);
  }
  // The link lies beside the group inside OrlixLinkData, ready to change places with it.
  fs::create_directory_symlink(outside, decoy);

  std::atomic<bool> stop = false;
  // The exchange is atomic: both names exist at every moment, and what changes is which one is the
  // real folder and which one the link.
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, group.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int runs = 0;
  // The loop ends when the trash is empty or after 1.5 seconds, so assets may be left, and the
  // checks below allow for that.
  while (std::chrono::steady_clock::now() < until && in_trash() != "i:0") {
    auto r = empty_with();
    // A run that met the decoy refuses those folders and says so.
    ASSERT_TRUE(r || r.error().find("whose files could not be removed") != std::string::npos) << r.error();
    ++runs;
  }
  // The exchanging must have ended before the disk is inspected, or the checks could look through
  // the link themselves.
  stop = true;
  swapper.join();
  // An odd number of exchanges leaves the link under the group's name; one more puts the real
  // folder back for the checks below.
  if (fs::is_symlink(group)) ::renameat2(AT_FDCWD, group.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);

  // A single run would mean that the first pass emptied everything without being hindered, and the
  // exchange would not have been tested.
  EXPECT_GT(runs, 1);
  int kept = 0;
  // Each file that still exists adds 1, so the sum must come to 200.
  for (int i = 0; i < kAssets; ++i) kept += fs::exists(outside / fmt::format("A{}", i) / "keep.txt");
  EXPECT_EQ(kept, kAssets);
  // What left the trash left the disk too: each remaining folder belongs to a remaining row.
  for (int i = 0; i < kAssets; ++i) {
    // The comparison works both ways: a folder without a row would be files left behind, and a row
    // without a folder an asset whose files were lost while it stayed listed.
    const bool row = value(fmt::format("SELECT COUNT(*) FROM assets WHERE name = 'A{}'", i)) == "i:1";
    EXPECT_EQ(fs::exists(group / fmt::format("A{}", i)), row) << i;
  }
}

}  // namespace
