// The streaming scan's events with a recording sink, and indexing of all projects into a real
// library.
#include <gtest/gtest.h>

#include <atomic>

#include "db/sql.hpp"
#include "indexer/incremental.hpp"
#include "indexer/index_queue.hpp"
#include "library.hpp"
#include "unreal/scan_job.hpp"
#include "unreal_fixture.hpp"

namespace orlix::unreal {
namespace {

namespace fs = std::filesystem;

// One call of the sink: the event name as it was sent, with the scan id already appended, and a
// copy of its payload, which is null for the completion event.
struct Recorded {
  std::string name;
  Json payload;
};

// Runs a scan over a fake home. A test fills `open`, sets `on_event` if it has to act in the
// middle of the scan, calls run() and then reads `events`. run() clears neither `events` nor
// `flag`, so a second run in one test would start with what the first left behind.
class ScanJob : public ::testing::Test {
 protected:
  test::FakeHome home;
  // The cancel flag handed to the scan by reference; tests raise it from inside the callbacks,
  // while the scan is running.
  std::atomic<bool> flag{false};
  std::vector<Recorded> events;
  std::vector<OpenEditorProject> open;
  // Called once the event is stored. The reference points into `events`, so it must not be kept:
  // the next push_back may move the elements.
  std::function<void(const Recorded&)> on_event;

  // FakeHome::project wants a path relative to the temporary folder, so the absolute path is
  // turned back into one. "Alpha" gives home/Documents/Unreal Projects/Alpha/Alpha.uproject.
  fs::path docs_project(const std::string& name) {
    return home.project(
        fs::relative(home.roots.home / "Documents/Unreal Projects" / name / (name + ".uproject"), home.tmp.path())
            .string());
  }

  // Runs the scan as "scan-1" and answers what it printed. `while_listing` is called inside the
  // editor lister, before the list is returned, which lets a test cancel at that exact moment.
  std::string run(const std::function<void()>& while_listing = {}) {
    ScanSources sources{home.roots, [&] {
                          if (while_listing) while_listing();
                          return open;
                        }};
    const ScanEmit emit = [&](const std::string& name, const Json& payload) {
      events.push_back({name, payload});
      if (on_event) on_event(events.back());
    };
    testing::internal::CaptureStdout();
    auto r = run_project_scan(emit, "scan-1", flag, nullptr, sources);
    // The capture ends before the check below, so that a failure message reaches the real output
    // instead of landing in `out`.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r);
    return out;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  }
};

// Alpha is both open in an editor and present on disk. The disk phase finds it again and drops it
// as a duplicate, so two projects give two updates and one completion.
TEST_F(ScanJob, AnOpenProjectIsSentOnceAsOpen) {
  const fs::path a = docs_project("Alpha");
  docs_project("Beta");
  open.push_back(OpenEditorProject{7, "Alpha", a.string(), "5.3"});
  const std::string out = run();
  ASSERT_EQ(names(), (std::vector<std::string>{"scan_update_scan-1", "scan_update_scan-1", "scan_complete_scan-1"}));
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"name":"Alpha","path":")" + a.string() +
                R"(","engineVersion":"5.3","hasOrlixLink":false,"orlixAssetCount":0,"source":"open"})");
  EXPECT_EQ(events[1].payload["name"], "Beta");
  EXPECT_EQ(events[1].payload["source"], "scanned");
  EXPECT_TRUE(events[2].payload.is_null());
  EXPECT_NE(out.find("[Scanner] Phase 1 complete: 1 open projects"), std::string::npos);
  EXPECT_NE(out.find("[Scanner] Phase 2 complete: 1 additional projects (skipped 1 duplicates)"), std::string::npos)
      << out;
}

TEST_F(ScanJob, OpenKeysIgnoreLetterCase) {
  // Folding has to go beyond ASCII: É (C3 89) becomes é (C3 A9), while the backslashes stay as
  // they are.
  const std::set<std::string> keys = open_project_path_keys(
      {OpenEditorProject{1, "G", "C:\\Game\\\xC3\x89.uproject", {}}});
  EXPECT_TRUE(keys.contains("c:\\game\\\xC3\xA9.uproject"));
}

TEST_F(ScanJob, ACancelAfterThePhaseOneEventsEndsTheScan) {
  const fs::path a = docs_project("Alpha");
  docs_project("Beta");
  open.push_back(OpenEditorProject{7, "Alpha", a.string(), std::nullopt});
  // The flag goes up while Alpha's update is being delivered. Beta is then never sent, and the
  // scan ends with the cancelled event in place of the complete one.
  on_event = [&](const Recorded& e) {
    if (e.name == "scan_update_scan-1") flag = true;
  };
  const std::string out = run();
  EXPECT_EQ(names(), (std::vector<std::string>{"scan_update_scan-1", "scan_cancelled_scan-1"}));
  EXPECT_NE(out.find("[Scanner] ⚠️ Scan cancelled during Phase 2"), std::string::npos);
}

TEST_F(ScanJob, ACancelWhileListingEditorsSendsNoUpdate) {
  open.push_back(OpenEditorProject{7, "Alpha", docs_project("Alpha").string(), std::nullopt});
  // The lister still returns Alpha after raising the flag, so the scan has to look at the flag
  // again before it sends the open projects.
  run([&] { flag = true; });
  EXPECT_EQ(names(), std::vector<std::string>{"scan_cancelled_scan-1"});
}

TEST_F(ScanJob, EmptyLinkDataCountsAsLinkedOnlyWhenOpen) {
  const fs::path a = docs_project("Alpha");
  fs::create_directories(a.parent_path() / "OrlixLinkData");
  const fs::path b = docs_project("Beta");
  // Beta has two JSON files under OrlixLinkData, yet a count of 1 is expected below: orlix_id.json
  // is not an asset.
  home.write(fs::relative(b.parent_path() / "OrlixLinkData/orlix_id.json", home.tmp.path()).string(), "{}");
  home.write(fs::relative(b.parent_path() / "OrlixLinkData/Mesh/Mesh.json", home.tmp.path()).string(), "{}");
  open.push_back(OpenEditorProject{7, "Alpha", a.string(), std::nullopt});
  run();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload["hasOrlixLink"], true);
  EXPECT_EQ(events[0].payload["orlixAssetCount"], 0);
  // The same empty folder read as a scanned project is not linked; for an open one the folder
  // alone is enough.
  EXPECT_EQ(build_scanned_project(a)->has_orlix_link, false);
  EXPECT_EQ(events[1].payload["hasOrlixLink"], true);
  EXPECT_EQ(events[1].payload["orlixAssetCount"], 1);
}

TEST_F(ScanJob, NothingFoundSendsOnlyComplete) {
  run();
  EXPECT_EQ(names(), std::vector<std::string>{"scan_complete_scan-1"});
}

// Indexing of every discovered project: linked ones are indexed, the others skipped, and a
// project that cannot be indexed gets an entry with its error.
TEST(IndexAll, IndexesLinkedProjectsAndListsFailures) {
  test::FakeHome home;
  test::FreshLibrary library(home.tmp.path());
  auto pool = library.open_pool();
  const fs::path docs = home.roots.home / "Documents/Unreal Projects";
  auto rel = [&](const fs::path& p) { return fs::relative(p, home.tmp.path()).string(); };
  const auto asset = [](const std::string& name) {
    return R"({"Name": ")" + name + R"(", "Path": "/Game/M/)" + name + R"(", "AssetType": "StaticMesh", "tags": null})";
  };
  home.project(rel(docs / "Linked/Linked.uproject"));
  home.write(rel(docs / "Linked/OrlixLinkData/M/A.json"), asset("A"));
  home.write(rel(docs / "Linked/OrlixLinkData/M/B.json"), asset("B"));
  home.project(rel(docs / "Pictures/Pictures.uproject"));  // content, but no asset file
  home.write(rel(docs / "Pictures/OrlixLinkData/preview.png"), "x");
  home.project(rel(docs / "Plain/Plain.uproject"));
  const fs::path busy = home.project(rel(docs / "Busy/Busy.uproject"));
  home.write(rel(docs / "Busy/OrlixLinkData/A.json"), asset("A"));
  // A lock row of another holder whose expiry has not passed. The key comes from the indexer's own
  // function, so it matches the one the run will look up for Busy.
  ASSERT_TRUE(db::sql::execute(library.conn(),
                               "INSERT INTO project_locks (lock_key, locked_at, locked_by, expires_at) "
                               "VALUES (?, 0, 'elsewhere', 4000000000)",
                               indexer::project_lock_key(busy.string())));

  indexer::IncrementalOptions options;
  // Waits requested through the options return at once, so the held lock does not slow the test
  // down.
  options.sleep = [](std::chrono::milliseconds) {};
  std::vector<std::string> indexed;
  testing::internal::CaptureStdout();
  auto results = index_all_projects_body(*pool, {}, ScanSources{home.roots, {}}, options,
                                         [&](const std::string& p) { indexed.push_back(p); });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(results) << results.error();
  // Four projects give two entries: Pictures and Plain are skipped without one, while Busy keeps
  // its entry because it failed.
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].project_name, "Busy");
  EXPECT_EQ((*results)[0].inserted, 0u);
  ASSERT_EQ((*results)[0].errors.size(), 1u);
  EXPECT_NE((*results)[0].errors[0].find("is being processed by another operation"), std::string::npos);
  EXPECT_EQ((*results)[1].project_name, "Linked");
  EXPECT_EQ((*results)[1].inserted, 2u);
  EXPECT_TRUE((*results)[1].errors.empty());
  // The callback is told of Linked only; a project that failed is not reported as indexed.
  EXPECT_EQ(indexed, std::vector<std::string>{(docs / "Linked/Linked.uproject").string()});
  // The log is in Ukrainian: this line says that Pictures is skipped for lack of OrlixLink data,
  // and the next one gives the total of 2 assets, both from Linked.
  EXPECT_NE(out.find("[Orlix] ⏭️  Пропуск Pictures - немає OrlixLink даних"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[Orlix] 🎉 Індексація завершена! Всього асетів: 2"), std::string::npos);
}

TEST(IndexAll, WithoutAConnectionTheRunFails) {
  test::FakeHome home;
  test::FreshLibrary library(home.tmp.path());
  auto pool = library.open_pool(db::PoolConfig{.max_size = 1, .connection_timeout = std::chrono::milliseconds(50)});
  // Takes the pool's only connection and must live until the end of the test; the run's own
  // request then gives up after 50 ms.
  auto held = pool->get();
  ASSERT_TRUE(held);
  auto r = index_all_projects_body(*pool, {}, ScanSources{home.roots, {}}, {}, {});
  // Without a connection the whole run fails, instead of answering a list of entries with errors.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to get DB connection from pool: ")) << r.error();
}

}  // namespace
}  // namespace orlix::unreal
