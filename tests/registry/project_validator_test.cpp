/*
 * Checks validation and garbage collection of projects, both by their summaries and by the rows
 * they leave. Validation probes the path of each project and stores whether it is reachable, its
 * drive and the times. Collection then takes unreachable projects that were last seen too long
 * ago, or never, and moves them to the trash unless their drive is away or the path looks like
 * cloud storage. validate_projects runs the two in that order, while cleanup_dead_projects runs
 * collection alone with an age limit. The tests about drives need their FakeMounts to outlive the
 * calls.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "project_library.hpp"
#include "registry/project_validator.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// In seconds, the unit of the times stored in the database.
constexpr std::int64_t kDay = 86400;

}  // namespace

TEST(ProjectValidation, DecisionTable) {
  test::TempDir mounted;  // a mounted drive holding most projects
  test::TempDir root_fs;  // on the root file system: no drive
  // Only the first folder is listed as a mount, so projects in it get its path as their drive.
  // Those under root_fs fall to "/" and get none, although both are ordinary temporary folders.
  test::FakeMounts mounts({"/", mounted.path().string()});
  test::write_file(mounted / "A/A.UPROJECT", "{}");
  test::write_file(mounted / "B/B.uproject", "{}");
  fs::create_directories(mounted / "x.uproject");
  test::write_file(mounted / "Trashed/Trashed.uproject", "{}");
  test::write_file(root_fs / "D/D.uproject", "{}");

  test::ProjectLibrary lib;
  const std::string drive = mounted.path().string();
  struct Case {
    std::string path;
    std::string extra_columns, extra_values;
    std::string accessible, drive_letter, last_seen;  // as the row reads afterwards; "now" for the time
  };
  // Each row starts with last_seen_at 5. An expected i:5 therefore means that validation left the
  // time alone, which it does for a project it cannot reach; only the four reachable ones get a
  // new time. The last row also shows that a stored drive is cleared when the path has none.
  const Case cases[] = {
      {"Q:\\Game\\Game.uproject", "", "", "i:0", "t:Q", "i:5"},  // drive letter that is not there
      {"/media/orlix-test/GONE/Game/Game.uproject", "", "", "i:0", "t:/media/orlix-test/GONE", "i:5"},  // unplugged
      {"\\\\server\\share\\Game\\Game.uproject", "", "", "i:0", "t:UNC", "i:5"},  // unreachable share
      {"//server/share/Game.uproject", "", "", "i:0", "NULL", "i:5"},
      {(mounted / "A/A.UPROJECT").string(), "is_accessible", "0", "i:1", "t:" + drive, "now"},
      {(mounted / "x.uproject").string(), "", "", "i:0", "t:" + drive, "i:5"},  // a folder named like a project
      {(mounted / "B").string(), "", "", "i:1", "t:" + drive, "now"},           // a folder holding a project file
      {(mounted / "Missing/Missing.uproject").string(), "", "", "i:0", "t:" + drive, "i:5"},
      {(mounted / "Trashed/Trashed.uproject").string(), "is_deleted, deleted_at", "1, 7", "i:1", "t:" + drive, "now"},
      {(root_fs / "D/D.uproject").string(), "drive_letter", "'old'", "i:1", "NULL", "now"},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    std::string columns = "last_seen_at" + (c.extra_columns.empty() ? "" : ", " + c.extra_columns);
    std::string values = "5" + (c.extra_values.empty() ? "" : ", " + c.extra_values);
    // Ids count up from 1 in table order, so the rows read back by id line up with cases[i].
    lib.add_project(++id, fmt::format("P{}", id), c.path, columns, values);
  }

  // Taken before the pass, so a stored time at or after it must have been written by the pass.
  const std::int64_t before = test::unix_now();
  auto summary = registry::validate_all_projects(lib.conn());
  ASSERT_TRUE(summary) << summary.error();
  // The three groups add up: 4 + 4 + 2 = 10. The two on missing drives are Q and GONE. The UNC
  // share counts as inaccessible instead, because a share is always taken as an available drive
  // and only the probe of the path fails.
  EXPECT_EQ(summary->total, 10u);
  EXPECT_EQ(summary->accessible, 4u);
  EXPECT_EQ(summary->inaccessible, 4u);
  EXPECT_EQ(summary->drive_disconnected, 2u);

  // The CASE gives the text 'now' for a fresh time and the stored integer otherwise, hence t:now
  // against i:5 in the comparison.
  auto rows = lib.rows(
      fmt::format("SELECT is_accessible, drive_letter, CASE WHEN last_seen_at >= {0} THEN 'now' ELSE last_seen_at END, "
                  "last_validated_at >= {0}, is_deleted FROM projects ORDER BY id",
                  before));
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& c = cases[i];
    std::string seen = c.last_seen == "now" ? "t:now" : c.last_seen;
    EXPECT_EQ(rows[i][0], c.accessible) << c.path;
    EXPECT_EQ(rows[i][1], c.drive_letter) << c.path;
    EXPECT_EQ(rows[i][2], seen) << c.path;
    EXPECT_EQ(rows[i][3], "i:1") << c.path;
  }
  // Validation never takes a project out of the trash.
  EXPECT_EQ(lib.value("SELECT is_deleted || '/' || deleted_at FROM projects WHERE id = 9"), "t:1/7");
}

TEST(ProjectValidation, FailingUpdateEndsThePassAndTheCommandWithoutEvent) {
  test::ProjectLibrary lib;
  // Read order follows the path index; paths sort like the ids.
  lib.add_project(1, "A", "/a/A.uproject");
  lib.add_project(2, "B", "/b/B.uproject");
  lib.add_project(3, "C", "/c/C.uproject");
  // Only row 2 is refused, so row 1 shows what was done before the failure and row 3 that nothing
  // is done after it.
  lib.exec(
      "CREATE TRIGGER refuse_b BEFORE UPDATE ON projects WHEN OLD.id = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto answer = lib.call("validate_projects");
  EXPECT_EQ(test::error_of(answer), "Failed to update project 2: refused");
  EXPECT_EQ(lib.events(), 0);
  // The row before the failure stays updated; the collection never ran.
  EXPECT_EQ(lib.rows("SELECT id, last_validated_at IS NOT NULL, is_deleted FROM projects ORDER BY id"),
            (test::Rows{{"i:1", "i:1", "i:0"}, {"i:2", "i:0", "i:0"}, {"i:3", "i:0", "i:0"}}));
}

TEST(ProjectValidation, CommandAnswersAndAlwaysNotifies) {
  test::ProjectLibrary lib;
  testing::internal::CaptureStdout();
  // An empty library is no error: the summary is all zeros and the event is sent all the same.
  auto empty = lib.call("validate_projects");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(
      empty->dump(),
      R"({"total":0,"accessible":0,"inaccessible":0,"drive_disconnected":0,"gc_deleted":0,"gc_skipped_cloud":0})");
  EXPECT_NE(out.find("[GC] ✅ No candidates for garbage collection\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Validate Projects] 📢 Emitting projects-changed-event\n"), std::string::npos) << out;
  EXPECT_EQ(lib.events(), 1);

  // Never seen and gone: validation marks it unreachable and the collection trashes it at once;
  // a gone project in a cloud folder stays.
  lib.add_project(1, "Gone", "/nowhere/Gone/Gone.uproject");
  lib.add_project(2, "Cloudy", "/nowhere/Dropbox/Cloudy.uproject");
  auto answer = lib.call("validate_projects");
  ASSERT_TRUE(answer) << answer.error();
  // Validation runs first and counts both projects as inaccessible; collection then splits the
  // same two into one deleted and one skipped.
  EXPECT_EQ(
      answer->dump(),
      R"({"total":2,"accessible":0,"inaccessible":2,"drive_disconnected":0,"gc_deleted":1,"gc_skipped_cloud":1})");
  EXPECT_EQ(lib.events(), 2);
  EXPECT_EQ(lib.rows("SELECT id, is_deleted FROM projects ORDER BY id"), (test::Rows{{"i:1", "i:1"}, {"i:2", "i:0"}}));
}

TEST(ProjectGarbageCollection, RulesInOrder) {
  test::TempDir mounted;
  test::FakeMounts mounts({"/", mounted.path().string()});
  test::write_file(mounted / "Back/Back.uproject", "{}");
  const std::string drive = "'" + mounted.path().string() + "'";
  const std::int64_t now = test::unix_now();
  // Forty days is beyond the default limit of 30, so age alone does not protect a row that carries
  // this time.
  const std::string old = std::to_string(now - 40 * kDay);
  const std::string cols = "is_accessible, drive_letter, last_seen_at";

  test::ProjectLibrary lib;
  // Candidates.
  lib.add_project(1, "DriveAway", "/media/orlix-test/GONE/OneDrive/P.uproject", cols,
                  "0, '/media/orlix-test/GONE', " + old);
  // Collection goes by the stored drive, not by the one the path suggests. This path lies on the
  // same missing drive as project 1, but with NULL stored nothing holds it back and it is trashed.
  // Project 1 has a cloud word in its path as well, yet is counted under the drive, since that
  // rule comes first.
  lib.add_project(2, "NoStoredDrive", "/media/orlix-test/GONE/Q/Q.uproject", cols, "0, NULL, " + old);
  lib.add_project(3, "Megascans", (mounted / "Megascans/Rock/Rock.uproject").string(), cols, "0, NULL, " + old);
  // A UNC drive counts as available, so this row passes the drive rule and is held back by the
  // cloud word in its path.
  lib.add_project(4, "Share", "\\\\nas\\OneDrive\\G\\G.uproject", cols, "0, 'UNC', " + old);
  lib.add_project(5, "Gone", (mounted / "Gone/Gone.uproject").string(), cols, "0, " + drive + ", " + old);
  // The file is there although the row says unreachable. Collection probes the path again before
  // trashing, and marks the project reachable instead.
  lib.add_project(6, "Back", (mounted / "Back/Back.uproject").string(), cols, "0, " + drive + ", " + old);
  // Without a time of last sight there is no age to wait for, so the row is a candidate at once.
  lib.add_project(7, "NeverSeen", (mounted / "Never/Never.uproject").string(), cols, "0, NULL, NULL");
  // Not candidates: seen recently, already in the trash, reachable.
  lib.add_project(8, "Recent", (mounted / "Recent/Recent.uproject").string(), cols,
                  "0, NULL, " + std::to_string(now - 10 * kDay));
  lib.add_project(9, "Trashed", (mounted / "Trashed/T.uproject").string(), cols + ", is_deleted, deleted_at",
                  "0, NULL, " + old + ", 1, 123");
  lib.add_project(10, "Reachable", (mounted / "R/R.uproject").string(), cols, "1, NULL, " + old);

  testing::internal::CaptureStdout();
  auto answer = lib.call("cleanup_dead_projects");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer) << answer.error();
  // The 7 checked are 3 deleted (2, 5, 7), 2 cloud (3, 4), 1 with its drive away (1) and 1
  // restored (6). The answer has no field for the restored one; only the log names it.
  EXPECT_EQ(answer->dump(), R"({"checked":7,"deleted":3,"skipped_cloud":2,"skipped_drive_disconnected":1})");
  EXPECT_EQ(lib.events(), 1);

  auto rows = lib.rows(fmt::format(
      "SELECT id, is_deleted, CASE WHEN deleted_at >= {0} THEN 'now' ELSE deleted_at END, is_accessible, "
      "CASE WHEN last_seen_at >= {0} THEN 'now' WHEN last_seen_at IS NULL THEN 'null' ELSE 'kept' END FROM projects "
      "ORDER BY id",
      now));
  // Project 6 is the only row with a new last_seen_at. Project 9 keeps its old deletion time 123,
  // and project 10 stays reachable although its file does not exist, because collection looks only
  // at candidates.
  EXPECT_EQ(rows, (test::Rows{
                      {"i:1", "i:0", "NULL", "i:0", "t:kept"},
                      {"i:2", "i:1", "t:now", "i:0", "t:kept"},
                      {"i:3", "i:0", "NULL", "i:0", "t:kept"},
                      {"i:4", "i:0", "NULL", "i:0", "t:kept"},
                      {"i:5", "i:1", "t:now", "i:0", "t:kept"},
                      {"i:6", "i:0", "NULL", "i:1", "t:now"},
                      {"i:7", "i:1", "t:now", "i:0", "t:null"},
                      {"i:8", "i:0", "NULL", "i:0", "t:kept"},
                      {"i:9", "i:1", "i:123", "i:0", "t:kept"},
                      {"i:10", "i:0", "NULL", "i:1", "t:kept"},
                  }));
  // Each line is searched for on its own, so their order in the output is not checked.
  for (const std::string& line : std::vector<std::string>{
           "[Cleanup] 🗑️ Manual garbage collection (max age: 30 days)...",
           "[GC] 🔍 Checking 7 candidates...",
           "[GC] ⏭️ Skipping /media/orlix-test/GONE/OneDrive/P.uproject - drive disconnected",
           "[GC] ☁️ Skipping \\\\nas\\OneDrive\\G\\G.uproject - likely cloud storage path",
           "[GC] 📦 Soft-deleting project: /media/orlix-test/GONE/Q/Q.uproject (last seen: Some(" + old + "))",
           "[GC] 📦 Soft-deleting project: " + (mounted / "Never/Never.uproject").string() + " (last seen: None)",
           "[GC] 📦 Soft-deleted project id=7 (can be restored)",
           "[GC] 🔄 Project became accessible again: " + (mounted / "Back/Back.uproject").string(),
           "[GC] 📊 Results: checked=7, soft_deleted=3, restored=1, skipped_cloud=2, skipped_drive=1",
       })
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n---\n" << out;
}

TEST(ProjectGarbageCollection, AgeLimitIsClampedAndTheEventFollowsDeletions) {
  const std::int64_t now = test::unix_now();
  struct Case {
    Json args;
    std::vector<std::string> trashed;  // names, by id
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // A missing or null limit acts as 30 days: A at 31 days is trashed, B at 29 is not. Zero and
  // negative limits put the cutoff at the present, so even C, one hour old, goes. max / kDay is
  // the largest number of days whose seconds still fit in 64 bits, and max itself would overflow
  // when multiplied; both must trash nothing.
  const Case cases[] = {
      {Json::object(), {"A"}},
      {{{"maxAgeDays", nullptr}}, {"A"}},
      {{{"maxAgeDays", 30}}, {"A"}},
      {{{"maxAgeDays", 0}}, {"A", "B", "C"}},
      {{{"maxAgeDays", -5}}, {"A", "B", "C"}},
      {{{"maxAgeDays", 100}}, {}},
      {{{"maxAgeDays", max / kDay}}, {}},
      {{{"maxAgeDays", max}}, {}},
  };
  for (const auto& c : cases) {
    test::ProjectLibrary lib;
    const std::string cols = "is_accessible, last_seen_at";
    lib.add_project(1, "A", "/nowhere/A.uproject", cols, "0, " + std::to_string(now - 31 * kDay));
    lib.add_project(2, "B", "/nowhere/B.uproject", cols, "0, " + std::to_string(now - 29 * kDay));
    lib.add_project(3, "C", "/nowhere/C.uproject", cols, "0, " + std::to_string(now - 3600));
    auto answer = lib.call("cleanup_dead_projects", c.args);
    ASSERT_TRUE(answer) << c.args.dump() << ": " << answer.error();
    EXPECT_EQ((*answer)["deleted"], c.trashed.size()) << c.args.dump();
    // Unlike validate_projects, this command stays silent when nothing was trashed.
    EXPECT_EQ(lib.events(), c.trashed.empty() ? 0 : 1) << c.args.dump();
    std::vector<std::string> trashed;
    // Text cells carry the prefix t:, which is cut off to get the bare name.
    for (const auto& row : lib.rows("SELECT name FROM projects WHERE is_deleted = 1 ORDER BY id"))
      trashed.push_back(row[0].substr(2));
    EXPECT_EQ(trashed, c.trashed) << c.args.dump();
  }
}
