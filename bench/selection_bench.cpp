// The selection figures on a library of 100,000 assets: `aggregate_selection_properties` and
// the unique size (`calculate_unique_size` with the selection query) for 10,000 ids spread over
// the library, against the bare statements (same values, every row stepped, nothing read) in
// the same run. Each asset gets a source path and five dependency sizes drawn from a shared
// pool, so the unique size does real de-duplication work. Reported, no goal.
//
//   bench_selection [assets] [--ids N] [--reps N]   (default 100000, 10000 ids, 30 reps; BENCH_DIR chooses the file
//   system)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "db/sql.hpp"
#include "library.hpp"
#include "library/asset_loader_selection.hpp"
#include "library/asset_loader_sizes.hpp"
#include "sample_library.hpp"
#include "sample_library_fill.hpp"

using namespace orlix;
using namespace orlix::bench;
using namespace orlix::library;
namespace fs = std::filesystem;

namespace {

// Steps every row of the statement, reading nothing.
void step_all(db::Connection& conn, std::string_view sql, const std::string& ids_json) {
  // The ids travel as one JSON array bound to the statement's single `?`, which `json_each`
  // unfolds, so the SQL text stays the same for any number of ids. Preparing happens here, inside
  // the caller's timed section, so the bare figures include it.
  auto st = db::sql::prepare_bound(conn, sql, std::string_view(ids_json));
  if (!st) die(st.error());
  for (;;) {
    // Two results are nested here: the outer one says whether the step failed, the inner bool
    // whether there was a row. A failed step therefore never passes for the end of the rows.
    auto more = st->step();
    if (!more) die(more.error());
    if (!*more) break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t assets = 100000;
  std::size_t id_count = 10000;
  int reps = 30;
  // A flag counts only when a value follows it. Whatever else appears is read as the asset count,
  // and the last such argument wins.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ids" && i + 1 < argc)
      id_count = std::stoul(argv[++i]);
    else if (arg == "--reps" && i + 1 < argc)
      reps = std::stoi(argv[++i]);
    else
      assets = std::stoll(arg);
  }
  const char* dir = std::getenv("BENCH_DIR");
  test::FreshLibrary lib(dir ? fs::path(dir) : fs::temp_directory_path(), "orlix-bench-selection-");
  auto filled = sample::fill_library(lib.conn(), {.assets = assets});
  if (!filled) die(filled.error());
  // Per asset: three shared entries and two of its own. The `% 89` names fall inside the `% 997`
  // range, so the shared pool has at most 500 + 997 = 1,497 paths. Asset 1000, for example, names
  // M_0, T_3 and T_21. With 10,000 ids that makes 50,000 entries but at most 1,497 + 20,000 =
  // 21,497 distinct paths.
  sample::exec(lib.conn(),
               "UPDATE assets SET source_rel_path = 'Content/' || top_level_folder || '/' || name || '.uasset', "
               "dependency_sizes_json = json_object('/Game/Shared/M_' || (id % 500), 12.5, '/Game/Shared/T_' || "
               "(id % 997), 300, '/Game/Shared/T_' || (id % 89), 40.25, '/Game/Own/' || id || '_a', 8, '/Game/Own/' || "
               "id || '_b', 2)");
  // Opened only after the filling and the update, so the timed reads go through a pooled
  // connection and not the one that wrote the data.
  auto pool = lib.open_pool();
  auto pooled = pool->get();
  if (!pooled) die(pooled.error());
  // A reference into `pooled`, which must stay alive for as long as `conn` is used.
  db::Connection& conn = **pooled;

  std::vector<std::int64_t> all;
  {
    // The block drops this statement before the timings begin.
    auto st = conn.prepare("SELECT id FROM assets");
    if (!st) die(st.error());
    db::sql::Rows rows(*st);
    for (const auto& row : rows) all.push_back(row.column_int64(0));
  }
  // The fixed seed repeats the same shuffle from run to run, provided the query returns the ids in
  // the same order.
  std::mt19937_64 rng(7);
  std::shuffle(all.begin(), all.end(), rng);
  // The front of a shuffled list is a sample without duplicates. The count is capped at what
  // exists: `--ids 20000` on 5,000 assets takes all 5,000.
  std::vector<std::int64_t> ids(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(id_count, all.size())));
  const std::string ids_json = Json(ids).dump();

  std::vector<double> agg, agg_bare, size, size_bare;
  AggregatedProperties last_figures;
  std::uint64_t last_size = 0;
  // Each round measures all four variants in turn, so a slow spell of the machine tends to fall on
  // both sides of a ratio.
  for (int r = 0; r < reps; ++r) {
    agg.push_back(time_ms([&] {
      auto figures = aggregate_selection_properties(conn, ids);
      if (!figures) die(figures.error());
      last_figures = *figures;
    }));
    // One sample covers all four statements together, as its counterpart is the single aggregate
    // call above.
    agg_bare.push_back(time_ms([&] {
      for (const char* sql :
           {"SELECT COALESCE(SUM(size_bytes), 0), COALESCE(SUM(poly_count), 0) FROM assets WHERE id IN (SELECT value "
            "FROM json_each(?))",
            "SELECT DISTINCT COALESCE(asset_class, asset_type) FROM assets WHERE id IN (SELECT value FROM "
            "json_each(?)) AND (asset_class IS NOT NULL OR asset_type IS NOT NULL)",
            "SELECT t.name, COUNT(*) FROM tags t JOIN asset_tags at ON t.id = at.tag_id WHERE at.asset_id IN (SELECT "
            "value FROM json_each(?)) AND t.deleted = 0 GROUP BY t.id",
            "SELECT c.name, COUNT(*) FROM collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE "
            "ac.asset_id IN (SELECT value FROM json_each(?)) AND c.id NOT LIKE 'system:%' GROUP BY c.id"})
        step_all(conn, sql, ids_json);
    }));
    size.push_back(time_ms([&] {
      // The ids are turned into JSON again inside the timing, so that cost counts towards this
      // figure, while the bare run reuses `ids_json`.
      auto bytes = calculate_unique_size(conn, kSelectionSizeQuery, {SqlValue(Json(ids).dump())});
      if (!bytes) die(bytes.error());
      last_size = *bytes;
    }));
    size_bare.push_back(time_ms([&] { step_all(conn, kSelectionSizeQuery, ids_json); }));
  }
  // Prints `ids.size()` and not `id_count`, because the sample may have been capped.
  std::printf("== %lld assets, %zu ids, %d reps\n", static_cast<long long>(filled->assets), ids.size(), reps);
  std::printf("aggregates: %lld bytes, %lld polys, %zu types, %zu common + %lld mixed tags, %lld mixed collections\n",
              static_cast<long long>(last_figures.total_size), static_cast<long long>(last_figures.total_poly_count),
              last_figures.types.size(), last_figures.common_tags.size(),
              static_cast<long long>(last_figures.mixed_tags_count),
              static_cast<long long>(last_figures.mixed_collections_count));
  std::printf("unique size: %llu bytes\n", static_cast<unsigned long long>(last_size));
  std::printf("%-22s %9s %9s | %9s %9s | %6s\n", "", "p50 ms", "p95 ms", "bare p50", "p95", "ratio");
  auto line = [](const char* name, const std::vector<double>& ours, const std::vector<double>& bare) {
    const Stats a = stats_of(ours), b = stats_of(bare);
    // The ratio compares medians only: 12 ms against a bare 10 ms prints 1.20, whatever the p95
    // values are.
    std::printf("%-22s %9.2f %9.2f | %9.2f %9.2f | %6.2f\n", name, a.p50, a.p95, b.p50, b.p95, a.p50 / b.p50);
  };
  line("aggregated properties", agg, agg_bare);
  line("selection size", size, size_bare);
  return 0;
}
