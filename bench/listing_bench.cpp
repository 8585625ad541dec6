// The asset listing on large libraries: pages of 200 under the grid's sorts, searches of
// known reach, filters and the trash view, the first page and a deep one (cursor at 90%), each
// timed through `query_asset_page` and as the bare SQL of the same two statements (same
// values, rows stepped, nothing mapped) in the same run. Goal: `page` at most 1.2x the bare SQL
// at the median. Numeric sorts compare NULL as 0 (COALESCE); the `plain` column times the same
// statement on the bare column, which its single-column index can serve.
//
//   bench_listing [assets ...] [--reps N]      (default 100000 1000000; BENCH_DIR chooses the file system)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "db/pool.hpp"
#include "db/sql.hpp"
#include "library.hpp"
#include "library/asset_loader.hpp"
#include "sample_library_fill.hpp"
#include "temp_env.hpp"

using namespace orlix;
using namespace orlix::bench;
using namespace orlix::library;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

FILE* report_out = stdout;

PageRequest request(const Json& j) {
  auto r = read_page_request(j);
  if (!r) die(r.error());
  return *r;
}

// The bare statements: count and page, values bound, every row stepped, nothing read.
std::int64_t run_bare(db::Connection& conn, const std::string& count_sql, const std::vector<SqlValue>& count_values,
                      const std::string& page_sql, const std::vector<SqlValue>& page_values) {
  std::int64_t rows = 0;
  {
    auto st = conn.prepare(count_sql);
    if (!st) die(st.error());
    bind_values(*st, count_values);
    if (!st->step()) die("count failed");
  }
  auto st = conn.prepare(page_sql);
  if (!st) die(st.error());
  bind_values(*st, page_values);
  for (;;) {
    auto more = st->step();
    if (!more) die(more.error());
    if (!*more) break;
    ++rows;
  }
  return rows;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

// The statement on the bare numeric column, as it would be if NULLs were stored as 0.
std::string plain_columns(std::string sql) {
  for (const char* c : {"a.mtime", "a.size_bytes", "a.poly_count", "a.rating"})
    sql = replace_all(std::move(sql), fmt::format("COALESCE({}, 0)", c), c);
  return sql;
}

// A cursor that starts the page at 90% of the listing.
std::string deep_cursor(db::Connection& conn, const PageRequest& req, std::uint32_t total) {
  const Listing l = build_listing(req);
  const std::string sql = l.query.render_select("DISTINCT a.id", fmt::format("1 OFFSET {}", total * 9 / 10));
  auto st = conn.prepare(sql);
  if (!st) die(st.error());
  bind_values(*st, l.query.values());
  auto row = st->step();
  if (!row || !*row) die("no row at 90%");
  const std::int64_t id = st->column_int64(0);
  auto record = load_asset_details(conn, id);
  if (!record) die(record.error());
  auto cursor = encode_page_cursor(*record, l.key, l.descending, l.seed);
  if (!cursor) die(cursor.error());
  return *cursor;
}

struct Scenario {
  std::string name;
  Json request;
  bool deep = false;
};

void run_size(std::int64_t assets, int reps, const fs::path& base) {
  test::FreshLibrary lib(base, "orlix-bench-listing-");
  sample::LibrarySpec spec{.assets = assets};
  spec.preview_dir = lib.root() / "previews";
  const auto fill_start = Clock::now();
  auto filled = sample::fill_library(lib.conn(), spec);
  if (!filled) die(filled.error());
  std::fprintf(report_out, "\n== %lld assets (filled in %.1f s; %lld tag links, %lld collection links)\n",
              static_cast<long long>(filled->assets),
              std::chrono::duration<double>(Clock::now() - fill_start).count(),
              static_cast<long long>(filled->tag_links), static_cast<long long>(filled->collection_links));
  auto pool = lib.open_pool();
  auto pooled = pool->get();
  if (!pooled) die(pooled.error());
  db::Connection& conn = **pooled;

  auto sort = [](const char* field, const char* dir) {
    return Json{{"sort", Json::array({Json{{"field", field}, {"direction", dir}}})}, {"limit", 200}};
  };
  auto with_filter = [](Json filter) { return Json{{"filter", std::move(filter)}, {"limit", 200}}; };
  std::vector<Scenario> scenarios;
  for (bool deep : {false, true}) {
    scenarios.push_back({"name", sort("name", "asc"), deep});
    scenarios.push_back({"mtime desc", sort("mtime", "desc"), deep});
    scenarios.push_back({"polyCount", sort("polyCount", "asc"), deep});
    scenarios.push_back({"projectName", sort("projectName", "asc"), deep});
    scenarios.push_back({"seed 12345", with_filter(Json{{"randomSeed", 12345}}), deep});
  }
  scenarios.push_back({"search ~90% (1 word)", with_filter(Json{{"search", spec.common}})});
  scenarios.push_back({"search ~10% (2 words)", with_filter(Json{{"search", spec.medium + " " + spec.common.substr(0, 3)}})});
  scenarios.push_back({"search ~0.1% (3 words)", with_filter(Json{{"search", spec.rare + " " + spec.medium + " " + spec.common}})});
  scenarios.push_back({"search ~10% (1 word)", with_filter(Json{{"search", spec.medium}})});
  std::vector<std::string> leaves(filled->leaf_collections.begin(), filled->leaf_collections.begin() + 20);
  scenarios.push_back({"types + collections", with_filter(Json{{"types", {"StaticMesh", "Material"}}, {"collectionIdsAny", leaves}})});
  scenarios.push_back({"unsorted", with_filter(Json{{"unsorted", true}})});
  scenarios.push_back({"trash view", with_filter(Json{{"collectionIdsAny", {"system:trash"}}})});

  std::fprintf(report_out, "%-28s %6s %9s | %9s %9s | %9s %9s | %6s | %9s\n", "scenario", "page", "total", "page p50", "p95",
              "bare p50", "p95", "ratio", "plain p50");
  auto report = [&](const std::string& name, bool deep, const PageRequest& req) {
    const auto first = query_asset_page(conn, req);
    if (!first) die(first.error());
    PageRequest r = req;
    if (deep) r.cursor = deep_cursor(conn, req, first->total);
    const auto plan = plan_asset_page(r);
    if (!plan) die(plan.error());
    const std::string plain = plain_columns(plan->page_sql);
    const std::string plain_count = plain_columns(plan->count_sql);
    std::vector<double> page_ms, bare_ms, plain_ms;
    for (int i = 0; i < reps; ++i) {
      page_ms.push_back(time_ms([&] {
        if (auto p = query_asset_page(conn, r); !p) die(p.error());
      }));
      bare_ms.push_back(time_ms([&] { run_bare(conn, plan->count_sql, plan->count_values, plan->page_sql, plan->page_values); }));
      if (plain != plan->page_sql)
        plain_ms.push_back(time_ms([&] { run_bare(conn, plain_count, plan->count_values, plain, plan->page_values); }));
    }
    const Stats p = stats_of(page_ms), b = stats_of(bare_ms);
    std::string plain_text = plain_ms.empty() ? "-" : fmt::format("{:.2f}", stats_of(plain_ms).p50);
    std::fprintf(report_out, "%-28s %6s %9u | %9.2f %9.2f | %9.2f %9.2f | %5.2fx%s | %9s\n", name.c_str(), deep ? "90%" : "first",
                first->total, p.p50, p.p95, b.p50, b.p95, p.p50 / b.p50, p.p50 / b.p50 > 1.2 ? "!" : " ",
                plain_text.c_str());
  };
  for (const auto& s : scenarios) report(s.name, s.deep, request(s.request));

  // The same first page with every preview present, then with the pictures' folder gone.
  const PageRequest by_name = request(sort("name", "asc"));
  report("name, previews present", false, by_name);
  const fs::path moved = spec.preview_dir.string() + ".away";
  fs::rename(spec.preview_dir, moved);
  report("name, previews missing", false, by_name);
  fs::rename(moved, spec.preview_dir);

  std::vector<double> ids_ms, details_ms;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < std::max(3, reps / 4); ++i)
    ids_ms.push_back(time_ms([&] {
      auto r = query_page_ids(conn, request(Json::object()));
      if (!r) die(r.error());
      ids = std::move(*r);
    }));
  const std::vector<std::int64_t> thousand(ids.begin(), ids.begin() + std::min<std::size_t>(1000, ids.size()));
  for (int i = 0; i < reps; ++i)
    details_ms.push_back(time_ms([&] {
      if (auto r = load_assets_details(conn, thousand); !r) die(r.error());
    }));
  const Stats s_ids = stats_of(ids_ms), s_details = stats_of(details_ms);
  std::fprintf(report_out, "id listing (%zu ids): p50 %.1f ms, p95 %.1f ms\n", ids.size(), s_ids.p50, s_ids.p95);
  std::fprintf(report_out, "details of %zu ids: p50 %.1f ms, p95 %.1f ms\n", thousand.size(), s_details.p50, s_details.p95);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int64_t> sizes;
  int reps = 15;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc)
      reps = std::atoi(argv[++i]);
    else
      sizes.push_back(std::atoll(argv[i]));
  }
  if (sizes.empty()) sizes = {100000, 1000000};
  // The library's own lines (migrations, missing previews) would drown the table.
  test::QuietStdout quiet;
  report_out = fdopen(dup(quiet.original_fd()), "w");
  setvbuf(report_out, nullptr, _IOLBF, 0);
  for (auto n : sizes) run_size(n, reps, test::bench_scratch_base());
  std::fclose(report_out);
  return 0;
}
