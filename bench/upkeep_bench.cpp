// Database upkeep timings on a 100k-asset library: rebuilding the search index, the
// janitor on a clean and on a damaged library, and the longest time a janitor's write
// transaction keeps another writer waiting (it must stay far below the pool's 10 s busy
// time-out); the start-up clean-up over what changed since a clean stop, and how long a stop
// waits for a whole clean-up that is running.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "db/fts_recovery.hpp"
#include "db/janitor.hpp"
#include "db/migrations.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;
using test::QuietStdout;
namespace fs = std::filesystem;

namespace {

constexpr int kAssets = 100'000;

// Opened the way the pool opens its connections.
db::Connection open_pooled_like(const fs::path& path) {
  auto conn = db::Connection::open(path);
  if (!conn) throw std::runtime_error(conn.error());
  sample::exec(*conn, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                      "PRAGMA busy_timeout = 10000;");
  return std::move(*conn);
}

// 100k assets of one project, 50 tags with two links per asset, 20 collections under the
// project's root with one link per asset, and a full search index.
const fs::path& template_library() {
  static const fs::path path = [] {
    fs::path p = test::local_app_data_for_run().path() / "upkeep-template.db";
    db::Connection conn = open_pooled_like(p);
    {
      QuietStdout quiet;
      if (auto r = db::run_migrations(conn, {}); !r) throw std::runtime_error(r.error());
    }
    sample::insert_bulk_assets(conn, kAssets);
    sample::exec(conn, "BEGIN");
    sample::exec(conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                       "INSERT INTO tags (name, tag_type, created_at) SELECT 'tag' || i, 'user', 0 FROM n");
    sample::exec(conn, "INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, "
                       "updated_at) VALUES ('project-1', 'Alpha', NULL, 0, 'project', 0, 0, 0)");
    sample::exec(conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
                       "INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, "
                       "updated_at) SELECT 'folder' || i, 'Folder' || i, 'project-1', i, 'user', 0, 0, 0 FROM n");
    // Links and index rows straight from the tables; the rebuild below fills the index once.
    sample::exec(conn, "DROP TRIGGER asset_tags_ai; DROP TRIGGER asset_collections_ai;");
    sample::exec(conn, "INSERT INTO asset_tags (asset_id, tag_id) SELECT id, 1 + id % 50 FROM assets UNION ALL "
                       "SELECT id, 1 + (id * 7 + 3) % 50 FROM assets WHERE 1 + id % 50 != 1 + (id * 7 + 3) % 50");
    sample::exec(conn, "INSERT INTO asset_collections (asset_id, collection_id, added_at) SELECT id, 'folder' || (1 + "
                       "id % 20), 0 FROM assets");
    sample::exec(conn, "COMMIT");
    {
      QuietStdout quiet;
      if (auto r = db::recreate_fts_index(conn); !r) throw std::runtime_error(r.error());
    }
    sample::exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
    return p;
  }();
  return path;
}

db::Connection fresh_copy(const fs::path& path) {
  fs::remove(path.string() + "-wal");
  fs::remove(path.string() + "-shm");
  fs::copy_file(template_library(), path, fs::copy_options::overwrite_existing);
  return open_pooled_like(path);
}

void BM_RebuildFtsIndex(benchmark::State& state) {
  db::Connection conn = fresh_copy(test::local_app_data_for_run().path() / "rebuild.db");
  for (auto _ : state) {
    QuietStdout quiet;
    auto r = db::recreate_fts_index(conn);
    if (!r || *r != static_cast<std::uint64_t>(kAssets)) throw std::runtime_error("rebuild failed");
  }
  state.counters["assets"] = kAssets;
}
BENCHMARK(BM_RebuildFtsIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the janitor finds: nothing; repairs done in place (1000 orphaned tag links, 100
// ghosts, 1000 assets missing from the index); or 1000 ghosts, which rebuild the index.
enum class Damage { None = 0, InPlace = 1, Rebuild = 2 };

void damage(db::Connection& conn, Damage kind) {
  if (kind == Damage::None) return;
  const int ghosts = kind == Damage::InPlace ? 100 : 1000;
  // Orphaned links need the foreign keys off, which only works outside a transaction.
  sample::exec(conn, "PRAGMA foreign_keys = OFF");
  sample::exec(conn, "BEGIN");
  sample::exec(conn, "INSERT INTO asset_tags (asset_id, tag_id) SELECT 1000000 + id, 1 FROM assets WHERE id <= 1000");
  sample::exec(conn, fmt::format("INSERT INTO assets_fts (rowid, name, tags, collections, description) SELECT "
                                 "2000000 + id, 'ghost', '', '', '' FROM assets WHERE id <= {}",
                                 ghosts));
  sample::exec(conn, "DELETE FROM assets_fts WHERE rowid BETWEEN 5001 AND 6000");
  sample::exec(conn, "COMMIT");
  sample::exec(conn, "PRAGMA foreign_keys = ON");
}

// Another writer that keeps taking the write lock for a moment, as indexing does; its
// longest wait is how long the janitor held the lock against it.
class Writer {
 public:
  explicit Writer(const fs::path& path) : conn_(open_pooled_like(path)), thread_([this] { loop(); }) {}
  ~Writer() { stop(); }
  std::chrono::nanoseconds stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return longest_;
  }

 private:
  void loop() {
    while (!stop_) {
      const auto start = std::chrono::steady_clock::now();
      sample::exec(conn_, "BEGIN IMMEDIATE");
      longest_ = std::max<std::chrono::nanoseconds>(longest_, std::chrono::steady_clock::now() - start);
      sample::exec(conn_, "INSERT OR REPLACE INTO system_flags (name) VALUES ('bench'); DELETE FROM system_flags "
                          "WHERE name = 'bench'; COMMIT");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  db::Connection conn_;
  std::atomic<bool> stop_ = false;
  std::chrono::nanoseconds longest_{0};
  std::thread thread_;
};

void BM_CleanupDatabase(benchmark::State& state) {
  const auto kind = static_cast<Damage>(state.range(0));
  const fs::path path = test::local_app_data_for_run().path() / "cleanup.db";
  double longest_wait_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    db::Connection conn = fresh_copy(path);
    damage(conn, kind);
    Writer writer(path);
    state.ResumeTiming();
    {
      QuietStdout quiet;
      auto r = db::run_db_janitor(conn);
      if (!r) throw std::runtime_error(r.error());
    }
    state.PauseTiming();
    longest_wait_ms = std::max(longest_wait_ms, std::chrono::duration<double, std::milli>(writer.stop()).count());
    state.ResumeTiming();
  }
  state.counters["assets"] = kAssets;
  state.counters["longest_writer_wait_ms"] = longest_wait_ms;
}
BENCHMARK(BM_CleanupDatabase)
    ->ArgName("damage")
    ->Arg(static_cast<int>(Damage::None))
    ->Arg(static_cast<int>(Damage::InPlace))
    ->Arg(static_cast<int>(Damage::Rebuild))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The start-up clean-up after a clean stop: the run over what changed, on a library where
// nothing did. Its cost is the project collections' index look-ups, whatever the library's size.
void BM_CleanupOverChanges(benchmark::State& state) {
  const fs::path path = test::local_app_data_for_run().path() / "changes.db";
  db::Connection conn = fresh_copy(path);
  for (auto _ : state) {
    QuietStdout quiet;
    auto r = db::run_db_janitor(conn, {.scope = db::JanitorScope::Changes});
    if (!r) throw std::runtime_error(r.error());
  }
  state.counters["assets"] = kAssets;
}
BENCHMARK(BM_CleanupOverChanges)->Unit(benchmark::kMillisecond)->Iterations(10);

// How long a stop waits for a whole clean-up that has just begun: from the stop to the run's
// end, rolled back.
void BM_StopDuringCleanup(benchmark::State& state) {
  const fs::path path = test::local_app_data_for_run().path() / "stopped.db";
  double longest_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    db::Connection conn = fresh_copy(path);
    damage(conn, Damage::InPlace);
    std::atomic<bool> cancel = false;
    std::atomic<bool> began = false;
    std::chrono::steady_clock::time_point ended;
    std::thread run([&] {
      QuietStdout quiet;
      began = true;
      (void)db::run_db_janitor(conn, {.scope = db::JanitorScope::Whole, .cancel = &cancel});
      ended = std::chrono::steady_clock::now();
    });
    while (!began) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.ResumeTiming();
    const auto stop = std::chrono::steady_clock::now();
    cancel = true;
    run.join();
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(ended - stop).count());
  }
  state.counters["assets"] = kAssets;
  state.counters["longest_stop_ms"] = longest_ms;
}
BENCHMARK(BM_StopDuringCleanup)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
