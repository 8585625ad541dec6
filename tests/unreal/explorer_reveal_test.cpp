// The link-data survey over real folders, and revealing paths: which folder is shown, what the
// opener receives, and the fallback to `xdg-open` when the session has no bus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "command_calls.hpp"
#include "platform/reveal.hpp"
#include "shell/command.hpp"
#include "temp_env.hpp"
#include "unreal/import_commands.hpp"
#include "unreal/orlix_explorer.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Checks the link-data survey and the reveal functions against real temporary folders. The
// fixture's tests fill the link folder, run `explore_link_data` on a project path beside it, and
// compare the counts, samples and findings of the report with the captured printout. The reveal
// tests first check how a path becomes a folder and an item, then send paths through the
// `reveal_path_in_explorer` command to an opener that records them. The last test calls the
// platform function itself, with a script standing in for `xdg-open` on PATH.
class Explorer : public ::testing::Test {
 protected:
  Explorer() { fs::create_directories(link); }
  void folder(const std::string& name, std::initializer_list<std::string> files) {
    fs::create_directories(link / name);
    for (const auto& f : files) test::write_file(link / name / f, "x");
  }
  // Each call overwrites `out`, so a check on the printout has to follow its own call. GoogleTest
  // allows one stdout capture at a time, so this must not be called while another capture is open.
  unreal::ExploreReport explore(const fs::path& path) {
    testing::internal::CaptureStdout();
    auto report = unreal::explore_link_data(path.string());
    out = testing::internal::GetCapturedStdout();
    return report;
  }
  // Members are initialised in the order they are declared, and both paths are built from `dir`,
  // so it has to stay first. The `.uproject` is not written to disk: the survey needs its path
  // just to find the link folder beside it.
  test::TempDir dir;
  fs::path uproject = dir / "Game.uproject";
  fs::path link = dir / "OrlixLinkData";
  std::string out;
};

TEST_F(Explorer, CountsSamplesAndFindingsOfEachAssetFolder) {
  test::write_file(link / "orlix_id.json", "{}");  // not an asset folder
  folder("Chair", {"Chair.json", "Chair.png", "Chair_1.png", "Chair_side.jpg", "notes.txt"});
  const auto report = explore(uproject);
  ASSERT_EQ(report.samples.size(), 1u);
  const auto& chair = report.samples[0];
  EXPECT_EQ(chair.folder_name, "Chair");
  EXPECT_TRUE(chair.has_json);
  EXPECT_TRUE(chair.has_preview);
  // `Chair.png` bears the folder's own name and is the main preview. `Chair_1.png` and
  // `Chair_side.jpg` are the two additional ones, which makes three preview files in the report.
  // `notes.txt` shows up in `files` alone.
  EXPECT_EQ(chair.additional_previews, 2u);
  EXPECT_EQ(chair.files.size(), 5u);
  EXPECT_EQ(report.asset_folders, 1u);
  EXPECT_EQ(report.json_files, 1u);
  EXPECT_EQ(report.preview_files, 3u);
  EXPECT_TRUE(report.errors.empty());
  EXPECT_NE(out.find("[Orlix Explorer]    🖼️ Превью файлів: 3"), std::string::npos) << out;

  // Seven folders give seven counted folders, five samples and findings for all seven.
  for (const char* name : {"Lamp", "M_Rock", "MI_Material_Rock", "Tree", "Mesh_Rock", "Nested"}) folder(name, {});
  test::write_file(link / "Lamp/Lamp.PNG", "x");
  test::write_file(link / "Lamp/Lamp.jpeg", "x");
  test::write_file(link / "M_Rock/M_Rock.json", "x");
  test::write_file(link / "Tree/Tree.jpg", "x");
  test::write_file(link / "Tree/Tree.png", "x");
  test::write_file(link / "Mesh_Rock/Mesh_Rock_1.png", "x");
  fs::create_directories(link / "Nested/Inner");
  test::write_file(link / "Nested/Inner/Inner.json", "x");  // not explored
  const auto all = explore(uproject);
  EXPECT_EQ(all.asset_folders, 7u);
  EXPECT_EQ(all.samples.size(), 5u);
  EXPECT_EQ(all.json_files, 2u);
  // Three from Chair, two from Tree and one from Mesh_Rock make six. `Lamp.PNG` and `Lamp.jpeg`
  // add nothing, so neither the upper-case extension nor `.jpeg` counts as a preview.
  EXPECT_EQ(all.preview_files, 6u);
  std::map<std::string, std::vector<std::string>> findings;
  // A finding reads as a message, then ": ", then the folder. Splitting there and grouping by
  // folder makes the comparison independent of the order in which folders are listed, while the
  // order of findings within one folder still matters: JSON before preview.
  for (const auto& e : all.errors) findings[e.substr(e.find(": ") + 2)].push_back(e.substr(0, e.find(": ")));
  // Mesh_Rock has `Mesh_Rock_1.png` and is still reported without a preview, because a numbered
  // image does not replace the one named exactly like the folder. M_Rock shows that the `M_`
  // prefix alone gives no exemption.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"Lamp", {"Missing JSON for", "Missing preview for"}},
      {"M_Rock", {"Missing preview for"}},
      {"MI_Material_Rock", {"Missing JSON for"}},  // exempt: the word stands inside the name
      {"Tree", {"Missing JSON for"}},
      {"Mesh_Rock", {"Missing JSON for", "Missing preview for"}},
      {"Nested", {"Missing JSON for", "Missing preview for"}},
  };
  EXPECT_EQ(findings, expected);
  // Which five of the seven folders become samples depends on the directory listing, so a folder
  // is checked if it was picked. Two are left out, so at least one of the three named here is
  // present.
  for (const auto& s : all.samples) {
    if (s.folder_name == "Tree") {
      // `Tree.jpg` and `Tree.png` both bear the folder's exact name, so both are main previews and
      // neither is an additional one.
      EXPECT_EQ(s.additional_previews, 0u);
    } else if (s.folder_name == "Mesh_Rock") {
      EXPECT_EQ(s.additional_previews, 1u);
    } else if (s.folder_name == "Nested") {
      EXPECT_EQ(s.files, std::vector<std::string>{"Inner"});
    }
  }
}

TEST_F(Explorer, AMissingLinkFolderIsOneFinding) {
  const Json missing = encode(explore(dir / "Elsewhere/Game.uproject"));
  EXPECT_EQ(missing, Json::parse(R"({"asset_folders": 0, "json_files": 0, "preview_files": 0, "samples": [],
                                     "errors": ["OrlixLinkData directory not found"]})"));
  // The scanning line is not printed, so the survey gives up before it starts when there is no
  // link folder.
  EXPECT_EQ(out.find("Сканую"), std::string::npos);
  // A project folder given in place of its `.uproject` is looked at from the folder above.
  EXPECT_EQ(explore(dir.path()).errors, std::vector<std::string>{"OrlixLinkData directory not found"});
  // A file named like the link folder is no link folder.
  fs::remove_all(link);
  // The folder has to be removed first, since a file cannot be written under a name that a
  // directory holds.
  test::write_file(link, "x");
  EXPECT_EQ(explore(uproject).errors, std::vector<std::string>{"OrlixLinkData directory not found"});
}

// An opener that records what it is asked to show.
struct Recorder {
  // The opener's lambda holds its own copy of this shared pointer. Requests made through the
  // opener handed to the shell therefore land in the same list that the test reads.
  std::shared_ptr<std::vector<platform::RevealRequest>> shown =
      std::make_shared<std::vector<platform::RevealRequest>>();
  platform::RevealOpener opener() {
    return [shown = shown](const platform::RevealRequest& r) -> std::expected<void, std::string> {
      shown->push_back(r);
      return {};
    };
  }
};

TEST(Reveal, ShowsTheNearestExistingFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "Game/Content");
  test::write_file(dir / "Game/Game.uproject", "{}");
  const std::string game = (dir / "Game").string();
  // An existing file gives its folder with the file as item, and an existing folder gives itself
  // without one. Otherwise the search climbs: `Missing/x.uasset` passes two absent names and ends
  // at `Game`. `Game.uproject/x` climbs to a file, which is then treated as if it had been asked
  // for.
  const struct {
    std::string path;
    std::string folder;
    std::optional<std::string> item;
  } cases[] = {
      {game + "/Game.uproject", game, game + "/Game.uproject"},   {game + "/Content", game + "/Content", std::nullopt},
      {game + "/Content/", game + "/Content", std::nullopt},      {game + "/Missing/x.uasset", game, std::nullopt},
      {game + "/Game.uproject/x", game, game + "/Game.uproject"},
  };
  for (const auto& c : cases) {
    auto got = unreal::reveal_target_of_path(c.path);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->folder, c.folder) << c.path;
    EXPECT_EQ(got->item, c.item) << c.path;
  }
  // On Linux all three are relative paths, so the climb runs out of names without reaching an
  // existing folder. The error repeats the text as given, backslashes included.
  for (const std::string missing : {"D:/Projects/Game/Missing/x.uasset", "D:\\Projects", "nothing/here"})
    EXPECT_EQ(unreal::reveal_target_of_path(missing).error(), "Path not found: " + missing);
}

TEST(Reveal, TheCommandHandsTheOpenerOneAbsoluteFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "Game");
  Recorder recorder;
  shell::Shell sh{2};
  sh.manage(std::make_shared<unreal::UnrealPeers>(unreal::UnrealPeers{{}, unreal::kPluginPort, recorder.opener()}));
  shell::register_table(sh, unreal::import_commands());
  testing::internal::CaptureStdout();
  auto r = test::call_command(sh, "reveal_path_in_explorer", {{"path", (dir / "Game/Gone/Deeper").string()}});
  auto missing = test::call_command(sh, "reveal_path_in_explorer", {{"path", "/no/such/place"}});
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  ASSERT_EQ(recorder.shown->size(), 2u);
  EXPECT_EQ(recorder.shown->at(0).folder, (dir / "Game").string());
  EXPECT_EQ(recorder.shown->at(0).item, std::nullopt);
  // "/" exists: a path under a missing top folder shows the root.
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(recorder.shown->at(1).folder, "/");

  // The second shell has an opener that fails, which shows the command putting its own prefix
  // before the opener's text.
  shell::Shell failing{2};
  failing.manage(std::make_shared<unreal::UnrealPeers>(unreal::UnrealPeers{
      {}, unreal::kPluginPort, [](const platform::RevealRequest&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("No such file or directory"));
      }}));
  shell::register_table(failing, unreal::import_commands());
  testing::internal::CaptureStdout();
  auto failed = test::call_command(failing, "reveal_path_in_explorer", {{"path", dir.path().string()}});
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(test::error_of(failed), "Failed to open explorer: No such file or directory");
}

// Without a session bus the folder goes to `xdg-open`, found first on PATH: here a script that
// writes down its arguments, one per line.
TEST(Reveal, WithoutASessionBusXdgOpenReceivesExactlyOneAbsoluteFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "runtime");
  fs::create_directories(dir / "Odd -n folder; $(touch pwned)");
  const fs::path record = dir / "args.txt";
  // The script writes to a `.tmp` name and then renames it. The loop below waits for the final
  // name to appear, so it cannot read a half-written record.
  test::write_file(dir / "bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                             record.string() +
                                             ".tmp\"\n"
                                             "mv \"" +
                                             record.string() + ".tmp\" \"" + record.string() + "\"\n");
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The script's folder comes first so that its `xdg-open` is found before an installed one. The
  // old PATH stays behind it because the script needs `mv`.
  test::ScopedEnv env_path("PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "");
  // The runtime folder is new and holds nothing, so a bus socket of the real session cannot be
  // found through it.
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "runtime").string());

  const std::string folder = (dir / "Odd -n folder; $(touch pwned)").string();
  ASSERT_TRUE(platform::reveal_in_file_manager({folder, std::nullopt}));
  // The record may appear after the call has returned, so this polls up to 200 times at 25 ms,
  // five seconds in all.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The script prints one line per argument, so a name split at its spaces would give several
  // lines instead of this one.
  EXPECT_EQ(test::read_file(record), folder + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(platform::reveal_in_file_manager({"relative/folder", std::nullopt}));
}

}  // namespace
