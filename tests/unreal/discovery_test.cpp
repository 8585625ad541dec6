// Discovery's building blocks and the whole driver over a fake home.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/mounts.hpp"
#include "unreal/discovery.hpp"
#include "unreal/hint_sources.hpp"
#include "unreal_fixture.hpp"

namespace orlix::unreal {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the records, so the tests that use it check the sorting too.
std::vector<std::string> names_of(const std::vector<ScannedProject>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.name);
  return out;
}

// Sorts the paths because a directory walk promises no order. The comparison is by bytes, so
// ".hidden" comes before "A" and capitals before small letters.
std::vector<std::string> paths_of(const std::vector<fs::path>& files, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(fs::relative(f, base).string());
  std::ranges::sort(out);
  return out;
}

// Roots are normalized, sorted and stripped of those inside another root. "/p/Projects/",
// "/p/./Projects" and "/p/Projects" fall together and swallow "/p/Projects/Game", while
// "/p/ProjectsOld" stays: it shares leading text but is not inside the folder.
TEST(ScanRoots, PruneKeepsOuterRootsInOrder) {
  const std::vector<fs::path> pruned = prune_scan_roots(
      {"/p/Projects/Game", "/p/ProjectsOld", "/p/Projects/", "/p/./Projects", "/a", "/p/Projects"});
  EXPECT_EQ(pruned, (std::vector<fs::path>{"/a", "/p/Projects", "/p/ProjectsOld"}));
  EXPECT_TRUE(prune_scan_roots({}).empty());
}

// A leading double backslash or a capital "UNC" anywhere in the text means the network group;
// otherwise the group is the first two characters with their case kept. Characters are counted,
// not bytes: the last case yields two characters in three bytes.
TEST(ScanRoots, GroupTextRule) {
  struct Case {
    const char* root;
    const char* group;
  };
  for (const Case& c :
       {Case{"\\\\srv\\share\\Projects", "\\\\NETWORK"}, Case{"C:\\x\\UNC\\y", "\\\\NETWORK"}, Case{"D:\\Work", "D:"},
        Case{"d:\\Work", "d:"}, Case{"C:\\x\\unc\\y", "C:"}, Case{"\xC3\xA9t\xC3\xA9", "\xC3\xA9t"}})
    EXPECT_EQ(scan_root_group(c.root), c.group) << c.root;
}

// For local paths the key follows the file system, so two folders in one temporary folder share a
// key and /proc has another. A network path gets the same group as in the text rule.
TEST(ScanRoots, OneGroupPerFileSystem) {
  test::TempDir tmp;
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  EXPECT_EQ(root_group_key(tmp / "a"), root_group_key(tmp / "b"));
  EXPECT_NE(root_group_key(tmp / "a"), root_group_key("/proc"));
  EXPECT_EQ(root_group_key("\\\\srv\\share"), "\\\\NETWORK");
  // A path inside a mount reports the type of the mount that holds it.
  EXPECT_EQ(platform::mount_type_of("/proc/self"), "proc");
  EXPECT_FALSE(platform::mount_type_of("/").empty());
}

// With depth 2 the walk sees files in the root and in its direct subfolders, so
// Game/Sub/Deep.uproject is too deep. Both spellings of Saved are skipped, but Saved2 is an
// ordinary folder. The extension counts in all small or all capital letters, so Game.UProject is
// left out.
TEST(Walk, TwoLevelsSkippingBuildFolders) {
  test::FakeHome home;
  const fs::path root = home.tmp / "Root";
  for (const char* rel :
       {"A.uproject", "Game/Game.uproject", "Game/Sub/Deep.uproject", "Saved/X.uproject", "saved/X.uproject",
        "Odd/Game.UProject", "Caps/GAME.UPROJECT", "Dot/.uproject", ".hidden/H.uproject", "Saved2/S.uproject"})
    home.write("Root/" + std::string(rel), "{}");
  // A folder with a project-like name must not be reported as a project file.
  fs::create_directories(root / "Dir.uproject");
  fs::create_directories(home.tmp / "elsewhere");
  home.write("elsewhere/Linked.uproject", "{}");
  fs::create_directory_symlink(home.tmp / "elsewhere", root / "Binaries");  // a link: neither skipped nor followed
  // A link to a project file is not reported either, so L.uproject is missing from the expected
  // list.
  fs::create_symlink(home.tmp / "elsewhere/Linked.uproject", root / "L.uproject");
  const std::vector<std::string> want = {".hidden/H.uproject", "A.uproject",         "Caps/GAME.UPROJECT",
                                         "Dot/.uproject",      "Game/Game.uproject", "Saved2/S.uproject"};
  EXPECT_EQ(paths_of(walk_scan_root(root, 2), root), want);
  // A null flag is allowed and means that nothing can cancel the walk.
  EXPECT_EQ(paths_of(*walk_scan_root_cancellable(root, 2, nullptr), root), want);
  EXPECT_EQ(paths_of(walk_scan_root(root, 1), root), std::vector<std::string>{"A.uproject"});
  EXPECT_TRUE(walk_scan_root(root, 0).empty());
  // A root that is a file, or does not exist, gives an empty list and no error.
  EXPECT_TRUE(walk_scan_root(root / "A.uproject", 2).empty());
  EXPECT_TRUE(walk_scan_root(home.tmp / "missing", 2).empty());

  std::atomic<bool> flag{true};
  EXPECT_EQ(walk_scan_root_cancellable(root, 2, &flag), std::nullopt);
  // The missing root is answered before the flag is looked at, so the result is an empty list even
  // though the flag is raised; nullopt is kept for a walk that was cut short.
  EXPECT_EQ(walk_scan_root_cancellable(home.tmp / "missing", 2, &flag), std::vector<fs::path>{});
}

// Gathering joins the lists in their given order, but a raised flag discards even complete
// results, so a caller gets the whole list or nullopt, never a part.
TEST(Walk, CancelledGatheringDropsEverything) {
  std::atomic<bool> flag{false};
  std::vector<std::vector<fs::path>> lists = {{"/a"}, {"/b", "/c"}};
  EXPECT_EQ(gather_walk_results_unless_cancelled(lists, &flag), (std::vector<fs::path>{"/a", "/b", "/c"}));
  flag = true;
  EXPECT_EQ(gather_walk_results_unless_cancelled(lists, &flag), std::nullopt);
  // The second slot stays empty, like a file that gave no record; gathering skips it, which leaves
  // one project.
  std::vector<std::optional<ScannedProject>> records(2);
  records[0] = ScannedProject{.name = "A"};
  EXPECT_EQ(gather_projects_unless_cancelled(records, &flag), std::nullopt);
  flag = false;
  EXPECT_EQ(gather_projects_unless_cancelled(records, &flag)->size(), 1u);
}

// The "UNC" form turns into a plain share path with two leading backslashes, the drive form just
// loses its prefix, and a path without the prefix is unchanged.
TEST(Records, StripExtendedPrefix) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"\\\\?\\UNC\\srv\\share\\p.uproject", "\\\\srv\\share\\p.uproject"},
           {"\\\\?\\D:\\p.uproject", "D:\\p.uproject"},
           {"\\\\?\\UNC\\", "\\\\"},
           {"/home/u/p.uproject", "/home/u/p.uproject"}})
    EXPECT_EQ(strip_extended_prefix(in).string(), out) << in;
}

// A valid id is kept as written, with its capitals or braces, while text that is no uuid, or a
// number, gives none. The last case starts with a byte order mark: the id is lost but the engine
// version is still found, here under EngineVersion.
TEST(Records, ProjectIdEngineVersionAndLinkData) {
  test::FakeHome home;
  struct Case {
    std::string body;
    std::optional<std::string> uuid;
    std::optional<std::string> engine;
  };
  const std::vector<Case> cases = {
      {R"({"EngineAssociation": "5.3", "Orlix": {"ProjectId": "0F8FAD5B-D9CB-469F-A165-70867728950E"}})",
       "0F8FAD5B-D9CB-469F-A165-70867728950E", "5.3"},
      {R"({"Orlix": {"ProjectId": "{0f8fad5b-d9cb-469f-a165-70867728950e}"}})",
       "{0f8fad5b-d9cb-469f-a165-70867728950e}", std::nullopt},
      {R"({"Orlix": {"ProjectId": "not-a-uuid"}})", std::nullopt, std::nullopt},
      {R"({"Orlix": {"ProjectId": 5}})", std::nullopt, std::nullopt},
      {"\xEF\xBB\xBF{\"EngineVersion\": \"4.27\", \"Orlix\": {\"ProjectId\": \"0f8fad5b-d9cb-469f-a165-70867728950e\"}}",
       std::nullopt, "4.27"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own folder, P0 to P4, while the expected name stays "P": it comes from
    // the file, not from the folder.
    const fs::path p = home.write("P" + std::to_string(i) + "/P.uproject", cases[i].body);
    auto r = build_scanned_project(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->uuid, cases[i].uuid) << i;
    EXPECT_EQ(r->engine_version, cases[i].engine) << i;
    EXPECT_EQ(r->name, "P");
    EXPECT_FALSE(r->has_orlix_link);
    EXPECT_EQ(r->orlix_asset_count, 0u);
  }
  EXPECT_EQ(build_scanned_project(home.tmp / "P0"), std::nullopt);
  EXPECT_EQ(build_scanned_project(home.tmp / "missing.uproject"), std::nullopt);

  const fs::path only_id = home.project("IdOnly/IdOnly.uproject");
  // The id file is not an asset, so a link folder holding nothing else leaves the count at 0 and
  // the project unlinked.
  home.write("IdOnly/OrlixLinkData/orlix_id.json", "{}");
  auto r = build_scanned_project(only_id);
  EXPECT_FALSE(r->has_orlix_link);
  EXPECT_EQ(r->orlix_asset_count, 0u);
}

// c.Json fails on its mixed-case extension, and orlix_id.json is excluded in exactly this
// spelling, so the capital form counts. Files under either spelling of Intermediate, the folder
// named like a file and the symbolic link are not counted.
TEST(Records, AssetCountRules) {
  test::FakeHome home;
  for (const char* rel : {"a.json", "b.JSON", "c.Json", "ORLIX_ID.JSON", "orlix_id.json", "Intermediate/d.json",
                          "intermediate/e.json", "deep/er/f.json", "x.json.tmp", ".json", "g.png"})
    home.write("L/" + std::string(rel), "{}");
  fs::create_directories(home.tmp / "L/folder.json");
  fs::create_symlink(home.tmp / "L/a.json", home.tmp / "L/link.json");
  EXPECT_EQ(count_link_data_assets(home.tmp / "L"), 5u);  // a, b, ORLIX_ID, f, .json
  EXPECT_EQ(count_link_data_assets(home.tmp / "missing"), 0u);
}

// The link flag is derived from the count, so a record with 0 assets is also one without a link.
ScannedProject rec(std::string name, std::string path, std::uint32_t count, std::optional<std::string> uuid) {
  return ScannedProject{std::move(name), std::move(path), std::nullopt, count > 0, count, std::move(uuid)};
}

// A local path beats a network one whatever the counts, so B loses with 50 assets. A and C tie at
// 10 and the earlier one stays. Ids are compared as text, which makes the capital spelling in U a
// separate project. Records without an id come after the others, so N ends up last.
TEST(Records, DedupeKeepsLocalThenLargest) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto kept = dedupe_projects_by_uuid({rec("A", "D:\\A\\G.uproject", 10, id),
                                       rec("B", "\\\\srv\\s\\G.uproject", 50, id),
                                       rec("C", "E:\\C\\G.uproject", 10, id), rec("N", "/n.uproject", 0, std::nullopt),
                                       rec("U", "/u.uproject", 1, "0F8FAD5B-D9CB-469F-A165-70867728950E")});
  EXPECT_EQ(names_of(kept), (std::vector<std::string>{"A", "U", "N"}));
  // Among the local copies 7 assets beat 3, and the network copy's 300 do not matter.
  kept = dedupe_projects_by_uuid({rec("net", "\\\\srv\\s\\G.uproject", 300, id), rec("loc", "/G.uproject", 3, id),
                                  rec("more", "/H.uproject", 7, id)});
  EXPECT_EQ(names_of(kept), std::vector<std::string>{"more"});
}

// Both spellings of alpha compare equal, so their paths decide: C: before D:. The accented names
// show that lowering covers letters outside ASCII; otherwise the capital form, with path "/e",
// would come before "/d".
TEST(Records, SortByLowerCasedNameThenPath) {
  std::vector<ScannedProject> r = {rec("beta", "A:\\B\\beta.uproject", 0, {}),
                                   rec("Alpha", "D:\\A\\Alpha.uproject", 0, {}),
                                   rec("alpha", "C:\\A\\alpha.uproject", 0, {}),
                                   rec("\xC3\x89"
                                       "clair",
                                       "/e", 0, {}),
                                   rec("\xC3\xA9"
                                       "clair",
                                       "/d", 0, {})};
  sort_scanned_projects(r);
  std::vector<std::string> paths;
  for (const auto& p : r) paths.push_back(p.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\A\\alpha.uproject", "D:\\A\\Alpha.uproject", "A:\\B\\beta.uproject",
                                             "/d", "/e"}));
}

class Driver : public ::testing::Test {
 protected:
  test::FakeHome home;
  fs::path docs() const { return home.roots.home / "Documents/Unreal Projects"; }
};

// Follows projects from three sources into one list: the default folder gives Alpha and Beta, the
// hinted folder two Games, and the direct hint Named. Deep.uproject lies too many levels down to
// be found.
TEST_F(Driver, HintsRootsAndDefaultFolders) {
  const std::string docs_rel = fs::relative(docs(), home.tmp.path()).string();
  home.project(docs_rel + "/Beta/Beta.uproject");
  home.project(docs_rel + "/Alpha/Alpha.uproject");
  home.project(docs_rel + "/Too/Deep/Deep/Deep.uproject");
  // Linux keeps Game/ beside game/: two projects, not one.
  home.project("Hinted/Game/Game.uproject");
  home.project("Hinted/game/Game.uproject");
  const fs::path direct = home.project("Direct/Named.uproject");
  // The launcher (under Wine) writes Windows paths; the Linux editor POSIX ones.
  const std::string cfg =
      fs::relative(home.roots.local_app_data() / "EpicGamesLauncher/Saved/Config/Windows", home.tmp.path()).string();
  // Hinted is named here in its Windows form and again below as a POSIX path; both must lead to
  // the same folder, whose projects are listed once.
  home.write(cfg + "/GameUserSettings.ini",
             "[Launcher]\nCreatedProjectPaths=" + home.windows_form(home.tmp / "Hinted") +
                 "\nCreatedProjectPaths=" + home.windows_form(home.tmp / "Missing") + "\n");
  const std::string ed =
      fs::relative(home.roots.native_unreal_config() / "5.4/Saved/Config/LinuxEditor", home.tmp.path()).string();
  home.write(ed + "/EditorSettings.ini", "RecentlyOpenedProjectFiles=(ProjectName=\"" + direct.string() +
                                             "\")\nCreatedProjectPaths=\"" + (home.tmp / "Hinted").string() + "\"\n");
  testing::internal::CaptureStdout();
  auto found = scan_for_projects(home.roots);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"Alpha", "Beta", "Game", "Game", "Named"}));
  EXPECT_NE(found[2].path, found[3].path);
  EXPECT_EQ(found[4].path, direct.string());
  EXPECT_EQ(found[0].engine_version, "5.3");
  // Hints are counted as read: two from the launcher, including the folder that does not exist,
  // and two from the editor, 2 + 2 = 4.
  EXPECT_NE(out.find("  - Total Hints (from configs): 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    - Launcher INI Hints: 2\n"), std::string::npos);
  EXPECT_NE(out.find("    - Editor Settings Hints: 2\n"), std::string::npos);
  EXPECT_NE(out.find("    - Default 'Unreal Projects' Dirs: 1\n"), std::string::npos);
  EXPECT_NE(out.find("  - Unique .uproject files processed: 5\n"), std::string::npos);
  EXPECT_NE(out.find("[UE Scanner] ✅ Знайдено 5 проектів\n"), std::string::npos);
  // The search was remembered.
  EXPECT_EQ(load_launcher_cache().size(), 1u);

  // Unflagged, the cancellable form gives the same list.
  std::atomic<bool> flag{false};
  // This scan starts with the cache the first one left, so it also shows that remembered paths do
  // not change the result.
  testing::internal::CaptureStdout();
  auto again = scan_for_projects_cancellable(home.roots, &flag);
  const std::string quiet = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), found.size());
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ((*again)[i].path, found[i].path);
  // The cancellable form leaves out the statistics and marks its closing line.
  EXPECT_EQ(quiet.find("Statistics"), std::string::npos);
  EXPECT_NE(quiet.find("[UE Scanner] ✅ Знайдено 5 проектів (cancellable)"), std::string::npos);
}

TEST_F(Driver, NothingToFindPrintsZeroes) {
  testing::internal::CaptureStdout();
  auto found = scan_for_projects(home.roots);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(found.empty());
  EXPECT_NE(out.find("  - Raw .uproject files found: 0\n"), std::string::npos);
  EXPECT_NE(out.find("[UE Scanner] ✅ Знайдено 0 проектів"), std::string::npos);
  // With no launcher settings found there is nothing to remember, so no cache file is created.
  EXPECT_FALSE(fs::exists(*launcher_cache_path()));
}

TEST_F(Driver, ACancelOnEntryReadsNothing) {
  const std::string cfg =
      fs::relative(home.roots.local_app_data() / "EpicGamesLauncher/Saved/Config", home.tmp.path()).string();
  // The settings file is there so that a scan that went ahead would have something to read and
  // remember; the absent cache then shows that it stopped first.
  home.write(cfg + "/GameUserSettings.ini", "[Launcher]\nCreatedProjectPaths=/x\n");
  std::atomic<bool> flag{true};
  testing::internal::CaptureStdout();
  auto found = scan_for_projects_cancellable(home.roots, &flag);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(found, std::nullopt);
  EXPECT_EQ(out, "[UE Scanner] ⚠️ Cancelled before start\n");
  EXPECT_FALSE(fs::exists(*launcher_cache_path()));
}

TEST_F(Driver, CachedFilesThatAreGoneLeaveTheCacheAlone) {
  const fs::path cache = *launcher_cache_path();
  fs::create_directories(cache.parent_path());
  const std::string body = "{\n  \"version\": 1,\n  \"paths\": [\n    \"/gone/GameUserSettings.ini\"\n  ]\n}";
  // The temporary stream closes at the end of this statement, so the cache is completely written
  // before the scan reads it.
  std::ofstream(cache) << body;
  testing::internal::CaptureStdout();
  scan_for_projects(home.roots);
  testing::internal::GetCapturedStdout();
  std::ifstream in(cache);
  // The bytes must match exactly: a remembered path that no longer exists is neither removed nor
  // does it cause a rewrite.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
}

// Both copies are local and carry the same id, so the asset count decides: Copy2 has 1 and Copy1
// has 0.
TEST_F(Driver, ProjectsWithOneIdAreOneRecord) {
  const std::string docs_rel = fs::relative(docs(), home.tmp.path()).string();
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  home.project(docs_rel + "/Copy1/G.uproject", id);
  home.project(docs_rel + "/Copy2/G.uproject", id);
  home.write(docs_rel + "/Copy2/OrlixLinkData/a.json", "{}");
  testing::internal::CaptureStdout();
  auto found = scan_for_projects(home.roots);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].path.ends_with("Copy2/G.uproject"));
  EXPECT_TRUE(found[0].has_orlix_link);
  EXPECT_NE(out.find("[UE Scanner] 🔗 UUID dedup 'G' (" + id + "): kept "), std::string::npos) << out;
}

}  // namespace
}  // namespace orlix::unreal
