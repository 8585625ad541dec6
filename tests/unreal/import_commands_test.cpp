// The conflict check and the copy through the dispatcher, over a real library and real
// project folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "import_fixture.hpp"
#include "unreal/import.hpp"
#include "platform/reveal.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// Runs the import commands over a real library and project folders, and checks the answer, the
// progress events, the log and the files on disk. A test usually creates projects, writes package
// files into them and registers assets whose object paths and dependencies become copy jobs.
// `check_import_conflicts` reports what the target already holds, and `perform_import` copies. One
// test calls `run_import` directly with a plan of its own to run it against a changing folder. A
// second fixture near the end checks `reveal_asset_in_explorer` with an opener that records
// folders.
class ImportCommands : public test::ImportLibrary {
 protected:
  Json conflicts(const std::vector<std::int64_t>& ids, const Project& target) {
    auto r = call("check_import_conflicts", {{"assetIds", ids}, {"targetProjectPath", target.uproject.string()}});
    // GoogleTest's ASSERT macros work just in functions that return void, so a failed call is
    // noted here and a null value goes back.
    EXPECT_TRUE(r) << test::error_of(r);
    return r ? *r : Json();
  }
  shell::CommandResult import(const std::vector<std::int64_t>& ids, const Project& target, bool overwrite) {
    return call("perform_import", {{"assetIds", ids},
                                   {"targetProjectPath", target.uproject.string()},
                                   {"liveRefreshPreferred", false},
                                   {"overwriteExisting", overwrite}});
  }
  static std::vector<std::string> sorted(const Json& list) {
    std::vector<std::string> out = list;
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every file below a folder, relative, "/"-separated.
  static std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    // A root that does not exist gives the same empty list as a root without files.
    if (!fs::exists(root)) return out;
    // The iterator does not enter linked folders, and the directory test follows links. A link to
    // a folder is therefore left out, while a link that leads nowhere is listed like a file.
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ImportCommands, ConflictsNameTheFirstExistingPackageFileOfEachObjectPath) {
  auto source = project("Source");
  auto other = project("Other");
  auto target = project("Target", false);
  // Dependencies may be a plain array or an object that groups them by kind, and a path may lack
  // its leading slash. `/Engine/Cube` and `/Plugin/P/X` lie outside `/Game` and count for nothing.
  // Source gives six paths, since Chair and Lamp share one dependency, and Other gives one, which
  // makes seven.
  const std::vector<std::int64_t> ids = {
      asset(source, "/Game/Props/Chair.Chair", R"({"Hard": ["/Game/M/Shared.Shared"]})"),
      asset(source, "/Game/Props/Lamp", R"(["/Game/M/Shared.Shared", "/Engine/Cube"])"),
      asset(source, "/Game/Only/UexpOnly"),
      asset(source, "/Game/Folder/AsFolder"),
      asset(source, "/Game/Missing/Nothing"),
      asset(other, "/Plugin/P/X", R"(["Game/M/Shared.Shared"])"),
  };
  package(target, "Props/Chair.uasset");
  package(target, "Props/Chair.uexp");
  package(target, "Props/Lamp.uasset");
  package(target, "Only/UexpOnly.uexp");
  package(target, "M/Shared.umap");
  // A folder that bears a package file's name also occupies the place, so it is reported as
  // existing.
  fs::create_directories(target.content() / "Folder/AsFolder.uasset");

  const Json got = conflicts(ids, target);
  // The shared dependency counts once for Source and once more for Other.
  EXPECT_EQ(got["totalFiles"], 7);
  // Each entry is the object path with the extension found, so `Chair.Chair` gives
  // `Chair.Chair.uasset` although the file on disk is `Chair.uasset`. Chair also has a `.uexp`,
  // but one entry per path is enough. Six of the seven are listed; `Missing/Nothing` has no file.
  EXPECT_EQ(sorted(got["existingFiles"]),
            (std::vector<std::string>{"Folder/AsFolder.uasset", "M/Shared.Shared.umap", "M/Shared.Shared.umap",
                                      "Only/UexpOnly.uexp", "Props/Chair.Chair.uasset", "Props/Lamp.uasset"}));
  EXPECT_NE(output().find("[Import PreCheck] 📊 Found 6 existing files out of 7 total"), std::string::npos) << output();
}

TEST_F(ImportCommands, CopiesJobByJobWithOneEventEachAndSkipsWhatExists) {
  auto first = project("First");
  auto second = project("Second");
  auto target = project("Target", false);
  package(first, "Props/Chair.uasset", "chair");
  package(first, "Props/Chair.uexp", "chair-exp");
  package(first, "M/Shared.uasset", "shared");
  package(second, "Env/Rock.uasset", "rock");
  package(second, "Env/Rock.ubulk", "rock-bulk");
  // Two assets and one dependency make three jobs. The counters in the answer count jobs, not
  // files: these three copy five files.
  const std::vector<std::int64_t> ids = {asset(first, "/Game/Props/Chair.Chair", R"(["/Game/M/Shared"])"),
                                         asset(second, "/Game/Env/Rock.Rock")};

  auto r = import(ids, target, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"({"totalFilesAttempted": 3, "totalFilesCopied": 3, "totalFilesSkipped": 0,
                                "totalFilesNotFound": 0, "failedFiles": [], "errorMessages": []})"));
  const auto events = take_events();
  // One opening event, one for each of the three jobs and one closing event.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events.front(), Json::parse(R"({"current": 0, "total": 3, "currentFile": "", "status": "copying"})"));
  std::vector<std::string> files;
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(events[i]["current"], i);
    EXPECT_EQ(events[i]["status"], "copying");
    files.push_back(events[i]["currentFile"]);
  }
  // `current` rises by one with each event, but which job it belongs to is not fixed, so the names
  // are sorted before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Env/Rock.Rock", "M/Shared", "Props/Chair.Chair"}));
  EXPECT_EQ(events.back(), Json::parse(R"({"current": 3, "total": 3, "currentFile": "", "status": "done"})"));
  EXPECT_EQ(files_below(target.content()),
            (std::vector<std::string>{"Env/Rock.uasset", "Env/Rock.ubulk", "M/Shared.uasset", "Props/Chair.uasset",
                                      "Props/Chair.uexp"}));
  EXPECT_EQ(test::read_file(target.content() / "Env/Rock.ubulk"), "rock-bulk");

  // Everything is there now: without overwriting, every job is skipped and nothing changes.
  package(first, "Props/Chair.uasset", "chair v2");
  r = import(ids, target, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["totalFilesCopied"], 0);
  EXPECT_EQ((*r)["totalFilesSkipped"], 3);
  EXPECT_EQ(test::read_file(target.content() / "Props/Chair.uasset"), "chair");
  // An import that skips all its jobs still ends as done, not as an error.
  EXPECT_EQ(take_events().back()["status"], "done");

  // Overwriting replaces them, and no temporary file stays behind.
  r = import(ids, target, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["totalFilesCopied"], 3);
  EXPECT_EQ(test::read_file(target.content() / "Props/Chair.uasset"), "chair v2");
  // The count is still five, so no sixth file was left by the replacing.
  EXPECT_EQ(files_below(target.content()).size(), 5u);
}

// The answer tells what happened to each job: one copied, one skipped as already there, two
// whose files the source project does not have (an asset without its package, an absent
// dependency), none counted as copied.
TEST_F(ImportCommands, TheAnswerCountsCopiedSkippedAndNotFoundApart) {
  auto source = project("Source");
  auto target = project("Target", false);
  package(source, "P/Here.uasset", "here");
  package(source, "P/Old.uasset", "old");
  package(target, "P/Old.uasset", "kept");
  // Four jobs come from three assets, because `Absent` is a dependency with a job of its own. One
  // copied, one skipped and two not found add up to the four attempted.
  auto r = import({asset(source, "/Game/P/Here", R"(["/Game/P/Absent"])"), asset(source, "/Game/P/Old"),
                   asset(source, "/Game/P/NoSource")},
                  target, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"({"totalFilesAttempted": 4, "totalFilesCopied": 1, "totalFilesSkipped": 1,
                                "totalFilesNotFound": 2, "failedFiles": [], "errorMessages": []})"));
  EXPECT_NE(output().find("[Import] ⚠️ No package file of " + source.content().string() +
                          "/P/NoSource in the source project"),
            std::string::npos)
      << output();
}

TEST_F(ImportCommands, AFailingFileEndsItsJobButKeepsWhatWasCopiedAndLaterJobsRun) {
  auto source = project("Source");
  auto target = project("Target", false);
  package(source, "P/A.uasset", "a");
  package(source, "P/A.uexp", "a-exp");
  package(source, "P/A.ubulk", "a-bulk");
  package(source, "P/B.uasset", "b");
  // A folder where A's uexp goes: it cannot be replaced by a file.
  fs::create_directories(target.content() / "P/A.uexp");
  const std::vector<std::int64_t> ids = {asset(source, "/Game/P/A"), asset(source, "/Game/P/B")};

  // Overwriting is on, so the folder in the way is met as an error. Without it, files already
  // there would be skipped.
  auto r = import(ids, target, true);
  ASSERT_TRUE(r) << r.error();
  const std::string base = source.content().string() + "/P/A";
  EXPECT_EQ((*r)["totalFilesAttempted"], 2);
  // A's `.uasset` did arrive, but its job failed, so B alone is counted.
  EXPECT_EQ((*r)["totalFilesCopied"], 1);
  // A failed job is named by its source path without an extension; the message tells which of its
  // files was at fault.
  EXPECT_EQ((*r)["failedFiles"], Json::array({base}));
  const std::string message = (*r)["errorMessages"][0];
  EXPECT_TRUE(message.starts_with("Failed to copy " + source.content().string() + "/P/A.uexp -> " +
                                  target.content().string() + "/P/A.uexp: "))
      << message;
  EXPECT_EQ(test::read_file(target.content() / "P/A.uasset"), "a");
  EXPECT_FALSE(fs::exists(target.content() / "P/A.ubulk"));  // the job ended at the uexp
  EXPECT_EQ(test::read_file(target.content() / "P/B.uasset"), "b");
  // One failed job makes the closing status an error, even though the job after it succeeded.
  EXPECT_EQ(take_events().back()["status"], "error");
  EXPECT_NE(output().find("[Import] ❌ Завдання копіювання провалено: " + base), std::string::npos);
}

TEST_F(ImportCommands, AReplacedFileSurvivesACopyThatFailsHalfway) {
  auto source = project("Source");
  auto target = project("Target", false);
  // A FIFO where the source file should be: the copy refuses it without waiting on it.
  fs::create_directories(source.content() / "P");
  // Opening a FIFO for reading normally waits until somebody opens it for writing. The copy has to
  // find out that this is no regular file without such a wait, or the test would hang.
  ASSERT_EQ(::mkfifo((source.content() / "P/A.uasset").c_str(), 0644), 0);
  package(target, "P/A.uasset", "the old file");
  auto r = import({asset(source, "/Game/P/A")}, target, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["failedFiles"].size(), 1u);
  EXPECT_NE((*r)["errorMessages"][0].get<std::string>().find("not a regular file"), std::string::npos);
  // The old content is intact, and the listing below holds just this file. So the target was not
  // emptied before the copy was sure to succeed, and no temporary file stayed.
  EXPECT_EQ(test::read_file(target.content() / "P/A.uasset"), "the old file");
  EXPECT_EQ(files_below(target.content()), std::vector<std::string>{"P/A.uasset"});
}

TEST_F(ImportCommands, ObjectPathsThatLeaveContentAreCountedButTouchNothing) {
  auto source = project("Source");
  auto target = project("Target", false);
  const fs::path outside = lib.root() / "outside";
  fs::create_directories(outside);
  // Files that a path let out of `Content` would find or overwrite.
  package(source, "../Other/A.uasset", "escaped");
  // From `Content`, `../Other/A` leads to this file, and the source has a matching one to copy. A
  // path followed literally would replace this text with "escaped".
  test::write_file(target.folder / "Other/A.uasset", "target's own");
  test::write_file(outside / "E.uasset", "outside");
  package(source, "Escape/E.uasset", "from source");
  // A link planted in the target's `Content` pointing out of it.
  fs::create_directories(target.content());
  fs::create_symlink(outside, target.content() / "Escape");

  // Each path leaves `Content` in its own way: by a parent step, by a second slash that makes the
  // rest absolute, by a drive letter, by backslashes in a dependency, and by a link in the target.
  // `Ok` is harmless and has no package file, so it is not found rather than failed.
  const std::vector<std::int64_t> ids = {asset(source, "/Game/../Other/A"), asset(source, "/Game//A"),
                                         asset(source, "/Game/C:/A"), asset(source, "/Game/Ok", R"(["\\Game\\..\\x"])"),
                                         asset(source, "/Game/Escape/E")};

  const Json got = conflicts(ids, target);
  EXPECT_EQ(got["totalFiles"], 6);  // ../Other/A, /A, C:/A, Ok, ../x, Escape/E
  // `Other/A.uasset` and `outside/E.uasset` both exist, yet neither is reported: the check does
  // not look outside `Content`, nor through the link.
  EXPECT_EQ(got["existingFiles"], Json::array());

  auto r = import(ids, target, true);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> failed = (*r)["failedFiles"];
  std::sort(failed.begin(), failed.end());
  // The first four are refused for their text and are reported relative to `Content`. `Escape/E`
  // looks ordinary and fails when its target folder is to be opened, so it is reported with its
  // full source path. Five of the six jobs fail.
  std::vector<std::string> expected = {"../Other/A", "../x", "C:/A", "/A", source.content().string() + "/Escape/E"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(failed, expected);
  // These are the two kinds of failure: a path refused for its text, and a target folder that
  // turns out to be a link.
  for (const auto& m : (*r)["errorMessages"]) {
    const std::string text = m;
    EXPECT_TRUE(text.starts_with(unreal::kTraversalMessage) || text.starts_with("Failed to create target directory"))
        << text;
  }
  EXPECT_EQ(test::read_file(target.folder / "Other/A.uasset"), "target's own");
  EXPECT_EQ(test::read_file(outside / "E.uasset"), "outside");
  EXPECT_EQ(files_below(outside), std::vector<std::string>{"E.uasset"});
  EXPECT_NE(output().find("[Import] 🚨 " + std::string(unreal::kTraversalMessage)), std::string::npos);
}

TEST_F(ImportCommands, AReadOnlyTargetFileIsKeptAndItsJobFails) {
  auto source = project("Source");
  auto target = project("Target", false);
  package(source, "P/A.uasset", "new a");
  package(source, "P/B.uasset", "new b");
  package(target, "P/A.uasset", "locked a");
  package(target, "P/B.uasset", "old b");
  // Replacing a file by renaming another over it needs write permission on the folder, not on the
  // file. The file's own mode would not stop that, so the import has to look at it, and it says so
  // in its message.
  fs::permissions(target.content() / "P/A.uasset", fs::perms::owner_read | fs::perms::group_read);
  auto r = import({asset(source, "/Game/P/A"), asset(source, "/Game/P/B")}, target, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["totalFilesCopied"], 1);
  EXPECT_EQ((*r)["failedFiles"], Json::array({source.content().string() + "/P/A"}));
  EXPECT_EQ((*r)["errorMessages"],
            Json::array({"Failed to copy " + source.content().string() + "/P/A.uasset -> " + target.content().string() +
                         "/P/A.uasset: the target file is read-only and was kept"}));
  EXPECT_EQ(test::read_file(target.content() / "P/A.uasset"), "locked a");
  // The mode is checked too: the write bit must not have been added to get the copy through.
  EXPECT_EQ(fs::status(target.content() / "P/A.uasset").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(test::read_file(target.content() / "P/B.uasset"), "new b");
  EXPECT_EQ(files_below(target.content()), (std::vector<std::string>{"P/A.uasset", "P/B.uasset"}));
}

TEST_F(ImportCommands, TheNextImportIntoAFolderRemovesTemporaryFilesAnInterruptedOneLeft) {
  auto source = project("Source");
  auto target = project("Target", false);
  package(source, "P/A.uasset", "a");
  const fs::path p = target.content() / "P";
  // Left by a process killed halfway, and look-alikes that are not the import's.
  for (const char* name : {"A.uasset.tmp-AbCd_-12", "Other.uexp.tmp-zzzzzzzz", "notes.txt.tmp-abcdefgh",
                           "C.uasset.tmp-abc", "D.uasset.tmp-abcdefg!", ".uasset.tmp-abcdefgh"})
    test::write_file(p / name, "partial");
  // A folder and a link whose names fit the pattern must stay as well, so the name alone does not
  // decide.
  fs::create_directories(p / "Dir.uasset.tmp-abcdefgh");
  fs::create_symlink(lib.root() / "elsewhere", p / "L.uasset.tmp-abcdefgh");
  test::write_file(target.content() / "Q/B.uasset.tmp-abcdefgh", "another folder's");

  // The job writes into `P`, so `P` is cleaned. No job writes into `Q`, and its leftover stays.
  auto r = import({asset(source, "/Game/P/A")}, target, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["totalFilesCopied"], 1);
  EXPECT_EQ(
      files_below(target.content()),
      (std::vector<std::string>{"P/.uasset.tmp-abcdefgh", "P/A.uasset", "P/C.uasset.tmp-abc", "P/D.uasset.tmp-abcdefg!",
                                "P/L.uasset.tmp-abcdefgh", "P/notes.txt.tmp-abcdefgh", "Q/B.uasset.tmp-abcdefgh"}));
  // `files_below` lists no folders, so this one needs a check of its own.
  EXPECT_TRUE(fs::is_directory(p / "Dir.uasset.tmp-abcdefgh"));
  EXPECT_NE(output().find("[Import] 🧹 Removed a temporary file left by an interrupted import: " +
                          target.content().string() + "/P/A.uasset.tmp-AbCd_-12"),
            std::string::npos)
      << output();
}

// A folder of the target exchanged with a link to a folder outside, again and again, while
// imports write into it: nothing is ever written outside.
TEST_F(ImportCommands, AFolderExchangedForALinkNeverLeadsTheCopyOutside) {
  constexpr int kFiles = 200;
  auto source = project("Source");
  auto target = project("Target", false);
  const fs::path outside = lib.root() / "outside";
  fs::create_directories(outside);
  fs::create_directories(target.content() / "Props");
  // `Decoy` links to the outside folder. Exchanged with `Props`, it puts that link on the very
  // path the jobs write to.
  fs::create_directory_symlink(outside, target.content() / "Decoy");
  // The plan is filled in by hand and passed straight to `run_import`, without the library or the
  // dispatcher. Its jobs carry the source root's number and a path with a backslash.
  unreal::ImportPlan plan;
  plan.canonical_target = target.uproject.string();
  plan.content_root = target.content().string();
  plan.source_roots = {{1, source.content().string()}};
  for (int i = 0; i < kFiles; ++i) {
    package(source, fmt::format("Props/A{}.uasset", i), "a");
    plan.jobs.push_back({1, fmt::format("Props\\A{}", i)});
  }
  const fs::path props = target.content() / "Props", decoy = target.content() / "Decoy";
  std::atomic<bool> stop = false;
  // `RENAME_EXCHANGE` swaps the two names in one step, so `Props` exists the whole time and is by
  // turns the real folder and the link. A check made before the write can thus be out of date by
  // the time of the write.
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, props.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int runs = 0;
  std::uint32_t copied = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  while (std::chrono::steady_clock::now() < until) {
    // With `Replace`, later runs write all files again. If existing files were skipped, the runs
    // after the first would hardly write at all.
    copied += unreal::run_import(plan, platform::ExistingTarget::Replace, [](const unreal::ImportProgress&) {
              }).total_files_copied;
    ++runs;
  }
  (void)testing::internal::GetCapturedStdout();
  (void)testing::internal::GetCapturedStderr();
  // The thread must be told to stop and joined before the test ends, since destroying a running
  // `std::thread` ends the program. That is why nothing between its start and the join may return
  // early.
  stop = true;
  swapper.join();
  EXPECT_GT(runs, 1);
  // Some copies must have succeeded. If they had all been refused, the empty outside folder would
  // prove nothing.
  EXPECT_GT(copied, 0u);
  EXPECT_EQ(files_below(outside), std::vector<std::string>{});
}

TEST_F(ImportCommands, EmptySelectionsUnknownAssetsAndMissingTargets) {
  auto source = project("Source");
  auto target = project("Target", false);
  const std::int64_t known = asset(source, "/Game/A");

  EXPECT_EQ(conflicts({}, target), Json::parse(R"({"existingFiles": [], "totalFiles": 0})"));
  auto r = import({}, target, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["totalFilesAttempted"], 0);
  // Even an empty import sends its opening and closing events, with a total of 0.
  EXPECT_EQ(take_events(),
            (std::vector<Json>{Json::parse(R"({"current":0,"total":0,"currentFile":"","status":"copying"})"),
                               Json::parse(R"({"current":0,"total":0,"currentFile":"","status":"done"})")}));

  // One unknown id refuses the whole call, though the asset before it is known. A target has to be
  // an existing `.uproject` file: a project folder is turned down, and the error gives its
  // canonical path. The bare name `Game.uproject` has no folder part from which `Content` could be
  // worked out.
  const struct {
    const char* command;
    std::vector<std::int64_t> ids;
    std::string target;
    std::string error_start;
  } cases[] = {
      {"check_import_conflicts",
       {known, 999},
       target.uproject.string(),
       "Failed to load asset 999: Failed to query asset details: "},
      {"perform_import",
       {known, 999},
       target.uproject.string(),
       "Failed to load asset 999: Failed to query asset details: "},
      {"perform_import",
       {known},
       (target.folder / "Nope.uproject").string(),
       "Target project not found: " + (target.folder / "Nope.uproject").string()},
      {"perform_import",
       {known},
       target.folder.string(),
       "Target project not found: " + fs::canonical(target.folder).string()},
      {"check_import_conflicts",
       {known},
       "Game.uproject",
       "Failed to resolve Content folder for target project: Game.uproject"},
  };
  for (const auto& c : cases) {
    Json args = {{"assetIds", c.ids}, {"targetProjectPath", c.target}};
    // The two switches belong to `perform_import`; the conflict check is called without them.
    if (std::string(c.command) == "perform_import") {
      args["liveRefreshPreferred"] = true;
      args["overwriteExisting"] = true;
    }
    auto got = call(c.command, args);
    ASSERT_FALSE(got) << c.command << " " << c.target;
    EXPECT_TRUE(got.error().starts_with(c.error_start)) << got.error();
  }
  EXPECT_EQ(take_events(), std::vector<Json>{});  // a refused import emits nothing
  // Neither the empty import above nor the refused ones may create the target's `Content` folder.
  EXPECT_FALSE(fs::exists(target.content()));
}

}  // namespace

namespace {

// Gives the shell an opener that notes the folder and then fails if `fail` is set. The folder is
// noted before the failure, so `shown` tells whether the opener was reached at all, not whether it
// succeeded.
class AssetReveal : public test::ImportLibrary {
 protected:
  AssetReveal() {
    shell.manage(std::make_shared<unreal::UnrealPeers>(unreal::UnrealPeers{
        {}, unreal::kPluginPort, [this](const platform::RevealRequest& r) -> std::expected<void, std::string> {
          shown.push_back(r.folder);
          if (fail) return std::unexpected(std::string("No such file or directory"));
          return {};
        }}));
  }
  std::vector<std::string> shown;
  bool fail = false;
};

TEST_F(AssetReveal, ShowsTheMetadataFolderOrItsParent) {
  auto game = project("Game");
  const std::int64_t chair = asset(game, "/Game/Props/Chair");
  const std::int64_t lamp = asset(game, "/Game/Props/Lamp");
  const std::int64_t gone = asset(game, "/Game/Gone/Tree");
  const std::int64_t unindexed = asset(game, "/Game/Old");
  // The metadata folder is stored relative to the project, and it is written straight into the row
  // here. `unindexed` gets no such update and must fail for that reason.
  ASSERT_TRUE(db::sql::execute(lib.conn(), "UPDATE assets SET meta_dir_rel = ? WHERE id = ?",
                               "OrlixLinkData/Props/Chair", chair));
  ASSERT_TRUE(db::sql::execute(lib.conn(), "UPDATE assets SET meta_dir_rel = ? WHERE id = ?",
                               "OrlixLinkData/Props/Lamp", lamp));
  ASSERT_TRUE(
      db::sql::execute(lib.conn(), "UPDATE assets SET meta_dir_rel = ? WHERE id = ?", "OrlixLinkData/Gone/Tree", gone));
  // This also creates `Props`, which lets Lamp fall back to its parent. Nothing creates `Gone`, so
  // `Gone/Tree` has neither folder nor parent and is an error: the command goes up one level and
  // no further, unlike `reveal_path_in_explorer`.
  fs::create_directories(game.folder / "OrlixLinkData/Props/Chair");
  const std::string props = (game.folder / "OrlixLinkData/Props").string();

  auto r = call("reveal_asset_in_explorer", {{"assetId", chair}});
  ASSERT_TRUE(r) << r.error();
  r = call("reveal_asset_in_explorer", {{"assetId", lamp}});  // deleted: its parent is shown
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(output().find("[Backend] 🔄 Falling back to parent: " + props), std::string::npos) << output();
  EXPECT_EQ(shown, (std::vector<std::string>{props + "/Chair", props}));

  const struct {
    std::int64_t id;
    std::string error_start;
  } cases[] = {
      {gone, "Asset directory not found: " + (game.folder / "OrlixLinkData/Gone/Tree").string()},
      {unindexed, "Failed to get asset paths: Asset " + std::to_string(unindexed) + " has no meta_dir_rel."},
      {999, "Failed to get asset paths: Asset not found: "},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(test::error_of(call("reveal_asset_in_explorer", {{"assetId", c.id}})).starts_with(c.error_start))
        << c.error_start;
  // Still the two folders from before: none of the three refused calls reached the opener.
  EXPECT_EQ(shown.size(), 2u);

  // The opener fails for both assets, and the text tells the two routes apart: Chair's own folder,
  // or the parent shown in place of Lamp's.
  fail = true;
  EXPECT_EQ(test::error_of(call("reveal_asset_in_explorer", {{"assetId", chair}})),
            "Failed to open explorer: No such file or directory");
  EXPECT_EQ(test::error_of(call("reveal_asset_in_explorer", {{"assetId", lamp}})),
            "Failed to open explorer (fallback): No such file or directory");
}

// A file (or a link to one) where the asset's folder was is never handed to the opener, which
// might run it: its folder is shown. A folder below a file is not found.
TEST_F(AssetReveal, AFileWhereTheFolderWasShowsItsParent) {
  auto game = project("Game");
  const fs::path props = game.folder / "OrlixLinkData/Props";
  test::write_file(props / "Chair", "#!/bin/sh\necho ran\n");
  // The execute bit makes this a script that would really run if it were opened.
  fs::permissions(props / "Chair", fs::perms::owner_all);
  fs::create_symlink(props / "Chair", props / "Lamp");
  test::write_file(props / "Tree", "a file");
  // Chair is the file itself and Lamp a link to it, and both lead to `Props`. For `Tree/Inner` the
  // parent is a file, so there is no folder to show and the command reports an error.
  const struct {
    const char* rel;
    std::optional<std::string> shown;
  } cases[] = {
      {"OrlixLinkData/Props/Chair", props.string()},
      {"OrlixLinkData/Props/Lamp", props.string()},
      {"OrlixLinkData/Props/Tree/Inner", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    // The cases share one fixture, so the list is emptied to hold just the folders of the current
    // case.
    shown.clear();
    const std::int64_t id = asset(game, std::string("/Game/") + c.rel);
    ASSERT_TRUE(db::sql::execute(lib.conn(), "UPDATE assets SET meta_dir_rel = ? WHERE id = ?", c.rel, id));
    auto r = call("reveal_asset_in_explorer", {{"assetId", id}});
    if (c.shown) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(shown, std::vector<std::string>{*c.shown});
      EXPECT_NE(output().find("[Backend] ⚠️ Path is not a folder: " + (game.folder / c.rel).string()),
                std::string::npos)
          << output();
    } else {
      EXPECT_TRUE(test::error_of(r).starts_with("Asset directory not found: ")) << test::error_of(r);
      EXPECT_TRUE(shown.empty());
    }
  }
}

}  // namespace
