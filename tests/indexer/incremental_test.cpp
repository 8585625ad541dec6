// The incremental index and the index queue over a real library and real project folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "db/pool.hpp"
#include "indexer/events.hpp"
#include "indexer/incremental.hpp"
#include "indexer/index_queue.hpp"
#include "indexer_fixture.hpp"
#include "shell/shell.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

class Incremental : public test::IndexerLibrary {
 protected:
  // One call with a fixed lock clock, recording sleeps; output kept in out/err.
  std::expected<indexer::IndexResult, std::string> index(const std::string& path, indexer::IncrementalOptions o = {}) {
    if (!o.sleep) o.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    if (!o.clock) o.clock = [] { return std::int64_t{1'000'000}; };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = indexer::index_project_incremental(conn, path, fs::path(path).stem().string(), std::nullopt, {}, o);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return r;
  }
  static std::string text(const std::expected<indexer::IndexResult, std::string>& r) {
    return r ? test::counts(*r) : "error: " + r.error();
  }
  std::vector<std::chrono::milliseconds> sleeps;
};

TEST_F(Incremental, RefusesWhatIsNoProjectFile) {
  auto game = make_project("Game");
  fs::create_directories(dir.path() / "Other");
  write_record(game, "a.json", test::record("A", "/Game/A"));
  const fs::path json = link_data(game) / "a.json";
  const fs::path fifo = dir.path() / "Other" / "Fifo.uproject";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"", "error: Invalid project path"},
      {"/", "error: Invalid project path"},
      {(dir.path() / "Gone" / "Gone.uproject").string(),
       "error: Project path unreachable: network timeout or cooldown"},
      // A line of the export log can name any file: a record must never be registered and
      // rewritten as a project.
      {json.string(), "error: Not a .uproject file: " + json.string()},
      {fifo.string(), "error: Not a .uproject file: " + fifo.string()},
  };
  for (const auto& c : cases) EXPECT_EQ(text(index(c.path)), c.expected) << c.path;
  EXPECT_EQ(value("SELECT COUNT(*) FROM projects"), "i:0");
}

TEST_F(Incremental, AVanishedLinkFolderDeletesTheProjectsAssetsOnce) {
  auto game = make_project("Game");
  write_record(game, "a.json", test::record("A", "/Game/A"));
  write_record(game, "b.json", test::record("B", "/Game/B"));
  ASSERT_EQ(text(index(game.string())), "0/0/2/0");
  fs::remove_all(link_data(game));
  EXPECT_EQ(text(index(game.string())), "0/0/0/2");
  EXPECT_NE(out.find("[Incremental Index] 🗑️ OrlixLinkData removed for 'Game', deleted 2 assets from DB"),
            std::string::npos);
  EXPECT_EQ(value("SELECT asset_count FROM projects"), "i:0");
  const std::string missing = "error: OrlixLinkData folder not found: " + link_data(game).string();
  EXPECT_EQ(text(index(game.string())), missing);
  // Not stored under exactly this path: nothing to delete.
  auto other = make_project("Other");
  fs::remove_all(link_data(other));
  EXPECT_EQ(text(index(other.string())), "error: OrlixLinkData folder not found: " + link_data(other).string());
}

TEST_F(Incremental, AnUnreadableLinkFolderIsAnErrorAndDeletesNothing) {
  auto game = make_project("Game");
  write_record(game, "a.json", test::record("A", "/Game/A"));
  ASSERT_EQ(text(index(game.string())), "0/0/1/0");
  // A file where the folder was: neither missing nor readable.
  fs::remove_all(link_data(game));
  fs::create_directories(link_data(game).parent_path());
  { std::ofstream(link_data(game)) << "x"; }
  auto r = index(game.string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to read OrlixLinkData folder: ")) << r.error();
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:1");
}

TEST_F(Incremental, ALockHeldElsewhereWaitsNineTimesThenFails) {
  auto game = make_project("Game");
  exec("INSERT INTO project_locks (lock_key, locked_at, locked_by, expires_at) VALUES ('" +
       indexer::project_lock_key(game.string()) + "', 999999, '1', 2000000)");
  bool gave_up = false;
  indexer::IncrementalOptions o;
  o.gave_up_on_lock = &gave_up;
  EXPECT_EQ(text(index(game.string(), o)),
            "error: Project 'Game' is being processed by another operation. Please try again later.");
  EXPECT_TRUE(gave_up);
  std::vector<std::chrono::milliseconds> expected;
  for (int t = 1; t <= 9; ++t) {
    expected.emplace_back(500 * t);
    EXPECT_NE(out.find(fmt::format("waiting... ({}/10)", t)), std::string::npos) << t;
  }
  EXPECT_EQ(sleeps, expected);
  EXPECT_EQ(out.find("(10/10)"), std::string::npos);
  // The other holder's row is untouched.
  EXPECT_EQ(value("SELECT locked_by FROM project_locks"), "t:1");
}

TEST_F(Incremental, APassOutlivingTheLocksLifeRenewsItAndReleasesOnlyItsOwnRow) {
  auto game = make_project("Game");
  for (int i = 0; i < 3; ++i)
    write_record(game, fmt::format("r{}.json", i), test::record(fmt::format("R{}", i), fmt::format("/Game/R{}", i)));
  // Each read of the clock moves it 100 s on: the pass spans far more than 300 s.
  auto now = std::make_shared<std::int64_t>(1'000'000);
  indexer::IncrementalOptions o;
  o.clock = [now] { return *now += 100; };
  ASSERT_EQ(text(index(game.string(), o)), "0/0/3/0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM project_locks"), "i:0");

  // A stop request ends the pass at its next keep-alive, leaving the lock free.
  auto stopping = std::make_shared<std::atomic<bool>>(true);
  write_record(game, "late.json", test::record("Late", "/Game/Late"));
  {
    indexer::IncrementalOptions stop;
    stop.stopping = stopping;
    EXPECT_EQ(text(index(game.string(), stop)), "error: Indexing stopped: the program is closing");
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM project_locks"), "i:0");
}

// --- the queue

class Queue : public test::IndexerLibrary {
 protected:
  Queue() {
    for (const char* name : {indexer::kProjectIndexed.name, indexer::kOrlixDataChanged.name})
      (void)shell.events().listen(name, [this, name](const Json& payload) {
        std::lock_guard lock(mutex);
        events.push_back(std::string(name) + (payload.is_string() ? ":" + payload.get<std::string>() : ""));
        cv.notify_all();
      });
  }
  ~Queue() override {
    if (queue) queue->stop();
  }
  // The lock waits of passes last a tenth of their length.
  void start(std::size_t connections = 2) {
    pool = *db::DbPool::create(app_data.orlix_dir() / "orlix.db", {.max_size = connections});
    // The worker's first reading (its start) is 0; every later one 600 ms on.
    queue = indexer::IndexQueue::start(
        pool, {.now =
                   [this] {
                     return clock_reads++ == 0
                                ? std::chrono::steady_clock::time_point{}
                                : std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(600);
                   },
               .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 10); }});
  }
  indexer::IndexJob job(const fs::path& uproject) {
    return indexer::IndexJob{uproject.string(), uproject.stem().string(), std::nullopt, &shell, {}};
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= n; });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }

  shell::Shell shell{4};
  std::shared_ptr<db::DbPool> pool;
  std::shared_ptr<indexer::IndexQueue> queue;
  std::atomic<int> clock_reads{0};
  // Guards events.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> events;
};

TEST_F(Queue, OneProjectIsQueuedOnceWhateverTheFormOfItsPath) {
  EXPECT_EQ(indexer::index_queue_key("C:\\P\\Game.uproject"), indexer::index_queue_key("c:/p/GAME.UPROJECT"));
  start(1);
  // The worker waits for the only connection while both requests come in.
  auto held = pool->get();
  ASSERT_TRUE(held);
  indexer::IndexJob a{"C:\\P\\Game.uproject", "Game", std::nullopt, nullptr, {}};
  indexer::IndexJob b{"c:/p/GAME.UPROJECT", "Game", std::nullopt, nullptr, {}};
  EXPECT_EQ(test::outcome(indexer::enqueue_project(*queue, a)), "true");
  EXPECT_EQ(test::outcome(indexer::enqueue_project(*queue, b)), "false");
  queue->stop();
  EXPECT_EQ(test::outcome(indexer::enqueue_project(*queue, a)).substr(0, 36), "error: Failed to enqueue index task:");
}

TEST_F(Queue, ABurstEmitsEachProjectAndOneDataChange) {
  std::vector<fs::path> games;
  for (const char* name : {"A", "B", "C"}) {
    games.push_back(make_project(name));
    write_record(games.back(), "x.json", test::record("X", std::string("/") + name + "/X"));
  }
  // The last emission time is the worker's start; the burst comes 600 ms later and stays
  // within 500 ms of its first emission.
  start(1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::string> answers;
  {
    // The worker waits for the only connection until the whole burst is queued.
    auto held = pool->get();
    ASSERT_TRUE(held);
    for (const auto& g : games) answers.push_back(test::outcome(indexer::enqueue_project(*queue, job(g))));
  }
  const bool all_seen = wait_for(4);
  // The worker gives the connection back only after it has found the queue dry, so the
  // RESTART has run before the queue is stopped.
  bool idle = false;
  for (int i = 0; i < 10 && !idle; ++i) idle = pool->get().has_value();
  queue->stop();
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answers, (std::vector<std::string>{"true", "true", "true"}));
  ASSERT_TRUE(all_seen) << errors << printed;
  EXPECT_EQ(seen(), (std::vector<std::string>{"project_indexed:A", "orlix-data-changed", "project_indexed:B",
                                              "project_indexed:C"}));
  EXPECT_NE(printed.find("[IndexQueue] ✅ A: +1 inserted, ~0 updated, 0 skipped"), std::string::npos);
  // The RESTART runs once the queue is dry, not after each job of a burst.
  const auto restarts = [&] {
    std::size_t n = 0;
    for (auto at = printed.find("Performing WAL RESTART"); at != std::string::npos;
         at = printed.find("Performing WAL RESTART", at + 1))
      ++n;
    return n;
  }();
  EXPECT_TRUE(idle);
  EXPECT_EQ(restarts, 1u);
  EXPECT_NE(printed.find("[IndexQueue] 🛑 Worker thread stopped"), std::string::npos);
}

TEST_F(Queue, ARequestDuringItsPassRunsOnceAfterIt) {
  auto game = make_project("Game");
  write_record(game, "a.json", test::record("A", "/Game/A"));
  start();
  // The first pass waits for the project lock, held here, so the requests surely come in
  // while it runs.
  auto got = pool->get();
  ASSERT_TRUE(got);
  std::optional<db::PooledConnection> lease(std::move(*got));
  const auto key = indexer::project_lock_key(game.string());
  ASSERT_TRUE(db::acquire_project_lock(**lease, key, 300));
  testing::internal::CaptureStdout();
  EXPECT_EQ(test::outcome(indexer::enqueue_project(*queue, job(game))), "true");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The record written during the pass must not wait for another request.
  write_record(game, "b.json", test::record("B", "/Game/B"));
  EXPECT_EQ(test::outcome(indexer::enqueue_project(*queue, job(game))), "false");
  EXPECT_EQ(test::outcome(indexer::enqueue_project(*queue, job(game))), "false");
  ASSERT_TRUE(db::release_project_lock(**lease, key));
  lease.reset();
  // The first pass, once it has the lock, and one more for both requests made during it.
  ASSERT_TRUE(wait_for(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  queue->stop();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets"), "i:2");
  EXPECT_EQ(seen(), (std::vector<std::string>{"project_indexed:Game", "orlix-data-changed", "project_indexed:Game"}));
  EXPECT_NE(printed.find("(1/10)"), std::string::npos);
}

TEST_F(Queue, OnlyAPassThatChangedTheLibraryAnnouncesADataChange) {
  auto game = make_project("Game");
  const fs::path record = write_record(game, "a.json", test::record("A", "/Game/A"));
  pool = *db::DbPool::create(app_data.orlix_dir() / "orlix.db", {.max_size = 2});
  // Each reading of the clock is a second after the one before: no announcement is held back
  // by the half-second limit.
  queue = indexer::IndexQueue::start(
      pool, {.now = [this] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(clock_reads++); },
             .sleep = {},
             .lock_clock = {}});
  testing::internal::CaptureStdout();
  const auto pass = [&](std::size_t events_after) {
    EXPECT_EQ(test::outcome(indexer::enqueue_project(*queue, job(game))), "true");
    // The pass has left the queue before its events are sent, so the next request is new.
    ASSERT_TRUE(wait_for(events_after));
  };
  pass(2);  // the record is inserted
  pass(3);  // nothing changed
  fs::remove(record);
  pass(5);  // the asset is deleted
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  queue->stop();
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen(), (std::vector<std::string>{"project_indexed:Game", "orlix-data-changed", "project_indexed:Game",
                                              "project_indexed:Game", "orlix-data-changed"}));
}

}  // namespace
