// Collections on a large library: 100k assets, 20k collections, 500k memberships. Times the
// tree listing with its unsorted count, the data-version stamp (goal: well under 50 ms, since
// the page asks for it before every reload of the tree) and one add of 50k assets to a
// collection; each the median of a few runs.
//
//   bench_collections [--reps N]      (BENCH_DIR chooses the file system)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/sql.hpp"
#include "db/transaction.hpp"
#include "library.hpp"
#include "organize/collections.hpp"
#include "organize/membership.hpp"
#include "sample_library_fill.hpp"
#include "temp_env.hpp"

using namespace orlix;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(std::expected<T, std::string> r) {
  if (!r) die(r.error());
  return std::move(*r);
}
void must(std::expected<void, std::string> r) {
  if (!r) die(r.error());
}

template <class F>
double median_ms(int reps, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Tops the sample library up to `collections` collections (user collections nested three deep)
// and `links` memberships, each asset linked to a handful of them.
void top_up(db::Connection& conn, int collections, std::int64_t links, const std::vector<std::int64_t>& assets) {
  const std::int64_t have_collections = must(conn.query_int64("SELECT COUNT(*) FROM collections"));
  const std::int64_t have_links = must(conn.query_int64("SELECT COUNT(*) FROM asset_collections"));
  auto tx = must(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  std::vector<std::string> made;
  for (std::int64_t i = have_collections; i < collections; ++i) {
    const std::string id = "bench-" + std::to_string(i);
    std::optional<std::string> parent;
    if (made.size() > 10 && i % 3 != 0) parent = made[static_cast<std::size_t>(i * 7919) % made.size()];
    must(db::sql::execute(conn,
                          "INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, "
                          "updated_at) VALUES (?, ?, ?, ?, 'user', 0, ?, ?)",
                          id, "Collection " + std::to_string(i), parent, static_cast<std::int64_t>(i % 50), i, i));
    made.push_back(id);
  }
  std::int64_t n = have_links;
  for (std::size_t k = 0; n < links; ++k) {
    auto st = must(db::sql::prepare_bound(conn,
                                          "INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES "
                                          "(?, ?, 0) ON CONFLICT DO NOTHING",
                                          assets[(k * 104729) % assets.size()], made[(k * 31) % made.size()]));
    must(st.run());
    n += conn.changes();
  }
  must(tx.commit());
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 7;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));

  test::FreshLibrary lib(test::bench_scratch_base(), "orlix-bench-collections-");
  db::Connection& conn = lib.conn();
  {
    test::QuietStdout quiet;
    must(organize::ensure_system_collections(conn));
    sample::LibrarySpec spec;
    spec.assets = 100000;
    must(sample::fill_library(conn, spec));
  }
  std::vector<std::int64_t> assets;
  {
    auto st = must(conn.prepare("SELECT id FROM assets ORDER BY id"));
    for (const db::Statement& row : db::sql::Rows(st)) assets.push_back(row.column_int64(0));
  }
  top_up(conn, 20000, 500000, assets);
  std::printf("library: %zu assets, %lld collections, %lld memberships\n", assets.size(),
              static_cast<long long>(must(conn.query_int64("SELECT COUNT(*) FROM collections"))),
              static_cast<long long>(must(conn.query_int64("SELECT COUNT(*) FROM asset_collections"))));

  std::size_t listed = 0;
  std::int64_t unsorted = 0;
  const double list_ms = median_ms(reps, [&] {
    test::QuietStdout quiet;
    auto list = must(organize::list_all_collections(conn));
    listed = list.size();
    unsorted = list.back().item_count;
  });
  std::printf("list_collections: %.1f ms median (%zu records, unsorted %lld)\n", list_ms, listed,
              static_cast<long long>(unsorted));

  std::string stamp;
  const double stamp_ms = median_ms(reps * 3, [&] { stamp = must(organize::collections_data_version(conn)); });
  std::printf("get_collections_data_version: %.2f ms median (%s; goal well under 50 ms)\n", stamp_ms, stamp.c_str());

  std::vector<std::int64_t> batch(assets.begin(), assets.begin() + std::min<std::size_t>(50000, assets.size()));
  int round = 0;
  const double add_ms = median_ms(std::max(1, reps / 2), [&] {
    const std::string id = "bench-add-" + std::to_string(round++);
    must(organize::make_collection(conn, {id, std::nullopt, id}, 1));
    must(organize::link_assets(conn, id, batch, 1));
  });
  std::printf("add_assets_to_collection of %zu ids: %.0f ms median (into a new collection each time)\n", batch.size(),
              add_ms);
  return 0;
}
