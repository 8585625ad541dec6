// Database store timings: migrating an empty library to the current version, upgrading a
// 100k-asset version-21 library, and backing up a 100k-asset library.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

#include "db/file.hpp"
#include "db/migrations.hpp"
#include "sample_library.hpp"
#include "temp_env.hpp"

using namespace orlix;
using test::QuietStdout;
namespace fs = std::filesystem;

namespace {

constexpr int kAssets = 100'000;

// Any earlier library at the path goes first, with its -wal and -shm, since a stale log must not
// sit beside a new database. Removing a file that does not exist is no error, so the first run
// works too. Failure to open throws.
db::Connection open_fresh(const fs::path& path) {
  fs::remove(path);
  fs::remove(path.string() + "-wal");
  fs::remove(path.string() + "-shm");
  auto conn = db::Connection::open(path);
  if (!conn) throw std::runtime_error(conn.error());
  // SQLite keeps WAL mode in the file, but the other three settings belong to the connection and
  // must be set again on each open.
  sample::exec(*conn, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                      "PRAGMA wal_autocheckpoint = 4000;");
  return std::move(*conn);
}

void migrate(db::Connection& conn) {
  QuietStdout quiet;
  if (auto r = db::run_migrations(conn, {}); !r) throw std::runtime_error(r.error());
}

void BM_MigrateEmptyLibrary(benchmark::State& state) {
  const fs::path path = test::local_app_data_for_run().path() / "empty.db";
  for (auto _ : state) {
    state.PauseTiming();
    db::Connection conn = open_fresh(path);
    state.ResumeTiming();
    migrate(conn);
  }
}
BENCHMARK(BM_MigrateEmptyLibrary)->Unit(benchmark::kMillisecond);

void BM_UpgradeVersion21Library(benchmark::State& state) {
  const fs::path template_path = test::local_app_data_for_run().path() / "v21-template.db";
  {
    db::Connection conn = open_fresh(template_path);
    sample::create_v21_library(conn);
    sample::insert_bulk_assets(conn, kAssets);
    // Only the main file is copied below, so the log's pages have to be moved into it first; rows
    // still in the -wal would be absent from the copies.
    sample::exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const fs::path path = test::local_app_data_for_run().path() / "v21.db";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
    // Migration changes the file in place, so each iteration needs a new version-21 copy; a second
    // run on the same file would find it already upgraded.
    fs::copy_file(template_path, path, fs::copy_options::overwrite_existing);
    auto conn = db::Connection::open(path);
    sample::exec(*conn, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                        "PRAGMA wal_autocheckpoint = 4000;");
    state.ResumeTiming();
    migrate(*conn);
  }
  state.counters["assets"] = kAssets;
}
// A fixed count keeps the library from calling the function repeatedly to find one, which would
// rebuild the template each time.
BENCHMARK(BM_UpgradeVersion21Library)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BackupLibrary(benchmark::State& state) {
  // The run's LOCALAPPDATA first, also when this benchmark runs alone: the library below is
  // deleted and rebuilt, and must never be the user's own.
  (void)test::local_app_data_for_run();
  auto db_path = db::get_db_path();
  if (!db_path) throw std::runtime_error(db_path.error());
  {
    db::Connection conn = open_fresh(*db_path);
    migrate(conn);
    sample::insert_bulk_assets(conn, kAssets);
  }
  // Bytes to MiB: 52,428,800 gives 50.
  state.counters["MiB"] = static_cast<double>(fs::file_size(*db_path)) / (1024.0 * 1024.0);
  for (auto _ : state) {
    QuietStdout quiet;
    if (auto r = db::create_backup(*db_path); !r) throw std::runtime_error(r.error());
  }
}
BENCHMARK(BM_BackupLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
