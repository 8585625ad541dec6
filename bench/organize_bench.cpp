// Tags, statistics and the asset trash on large libraries, each command's work beside the bare
// SQL of its statements (same values, rows stepped, nothing mapped) in the same run. Goal: at
// most 1.2x the bare SQL at the median. The trash emptying removes real exported folders.
//
//   bench_organize [--reps N] [--links-assets N] [--trash N] [--trash-only]
//   (BENCH_DIR chooses the file system)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "db/pool.hpp"
#include "db/sql.hpp"
#include "indexer/asset_indexer.hpp"
#include "library.hpp"
#include "library/collection_stats.hpp"
#include "organize/collections.hpp"
#include "organize/tags.hpp"
#include "organize/trash.hpp"
#include "registry/registration.hpp"
#include "sample_exports.hpp"
#include "sample_library_fill.hpp"
#include "temp_env.hpp"

using namespace orlix;
using namespace orlix::bench;
namespace fs = std::filesystem;

namespace {

// main points this at a stream over the descriptor kept by QuietStdout, so result lines bypass the
// quieted stdout.
FILE* report_out = stdout;

// The ratio divides the two medians rather than taking a median of per-run ratios: 12 ms against
// 10 ms prints 1.20x. Each row is flushed at once, so a long run shows its results as they come.
void report(const char* what, const std::vector<double>& ours, const std::vector<double>& bare) {
  const double o = median(ours), b = median(bare);
  std::fprintf(report_out, "%-44s %10.2f ms %10.2f ms %6.2fx\n", what, o, b, o / b);
  std::fflush(report_out);
}

// Every statement a call prepares and steps, with its values written in (SQLite's expanded
// text), so the bare run repeats exactly the same work.
class StatementLog {
 public:
  // SQLite keeps one trace callback per connection, so this replaces any earlier one. The callback
  // holds this object's address, so the log must stay where it was built while tracing is on.
  explicit StatementLog(db::Connection& conn) : conn_(conn) {
    sqlite3_trace_v2(conn_.raw(), SQLITE_TRACE_STMT, record, this);
  }
  // A zero mask removes the callback before the vector it fills is destroyed. The connection must
  // still be open here.
  ~StatementLog() { sqlite3_trace_v2(conn_.raw(), 0, nullptr, nullptr); }
  // Kept in the order the statements began; callers copy it out before the log's scope ends.
  std::vector<std::string> statements;

 private:
  static int record(unsigned, void* self, void* stmt, void*) {
    // The expanded text is null when SQLite runs out of memory or passes its length limit, and
    // such a statement is left out of the log. The text belongs to the caller and has to go back
    // through sqlite3_free.
    if (char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt))) {
      static_cast<StatementLog*>(self)->statements.emplace_back(text);
      sqlite3_free(text);
    }
    return 0;
  }
  db::Connection& conn_;
};

// Prepares and steps each statement through every row on the raw connection.
void run_bare(sqlite3* db, const std::vector<std::string>& statements) {
  for (const auto& sql : statements) {
    sqlite3_stmt* st = nullptr;
    // Preparing happens inside the timed call, so parsing and planning count towards the bare
    // figure.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    while (sqlite3_step(st) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
  }
}

// Each run links 10,000 assets to 5 tags, 50,000 rows, once through link_tags and once with a
// hand-written insert loop, on the same connection and the same ids.
void bench_links(const fs::path& base, int reps) {
  test::FreshLibrary lib(base, "orlix-bench-tags-");
  sample::LibrarySpec spec;
  spec.assets = 10000;
  spec.projects = 1;
  must(sample::fill_library(lib.conn(), spec));
  auto pool = lib.open_pool();
  auto lease = must(pool->get());
  db::Connection& conn = *lease;
  std::vector<std::int64_t> assets, tags;
  {
    db::Statement st = must(conn.prepare("SELECT id FROM assets ORDER BY id"));
    for (const db::Statement& row : db::sql::Rows(st)) assets.push_back(row.column_int64(0));
  }
  for (int i = 0; i < 5; ++i)
    tags.push_back(must(organize::find_or_create_tag(conn, "bench" + std::to_string(i), "custom", 0)).id);
  // Removes the links but keeps the tag rows, so the ids collected above stay valid. Without it
  // the next run would meet existing pairs, and INSERT OR IGNORE would skip the writes being
  // measured.
  const auto clear = [&] {
    must(conn.exec("DELETE FROM asset_tags WHERE tag_id IN (SELECT id FROM tags WHERE name LIKE 'bench%')"));
  };
  std::vector<double> ours, bare;
  for (int r = 0; r < reps; ++r) {
    ours.push_back(time_ms([&] { must(organize::link_tags(conn, assets, tags)); }));
    clear();
    bare.push_back(time_ms([&] {
      sqlite3* db = conn.raw();
      // One transaction spans the whole loop, so the bare side pays for a single commit instead of
      // one per row.
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO asset_tags (asset_id, tag_id) VALUES (?, ?)", -1, &st, nullptr);
      for (auto a : assets)
        for (auto t : tags) {
          sqlite3_bind_int64(st, 1, a);
          sqlite3_bind_int64(st, 2, t);
          sqlite3_step(st);
          // A stepped statement must be reset before new values can be bound to it.
          sqlite3_reset(st);
        }
      sqlite3_finalize(st);
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    }));
    clear();
  }
  report("add_tags_to_assets 10k x 5", ours, bare);
}

void bench_listing_and_stats(const fs::path& base, int reps, std::int64_t link_assets) {
  test::FreshLibrary lib(base, "orlix-bench-stats-");
  sample::LibrarySpec spec;
  spec.assets = link_assets;
  spec.projects = 4;
  spec.tag_names = 5000;
  spec.max_tags = 7;  // about 4 links an asset
  const auto filled = must(sample::fill_library(lib.conn(), spec));
  must(lib.conn().exec("INSERT INTO collections (id, name, order_index, type, created_at, updated_at) "
                       "VALUES ('bench-big', 'Big', 0, 'user', 0, 0)"));
  // With fewer than 50,000 assets, as a small --links-assets gives, the collection simply holds
  // them all.
  must(lib.conn().exec("INSERT INTO asset_collections (asset_id, collection_id, added_at) "
                       "SELECT id, 'bench-big', 0 FROM assets ORDER BY id LIMIT 50000"));
  std::fprintf(report_out, "library: %lld assets, %lld tag links\n", static_cast<long long>(filled.assets),
               static_cast<long long>(filled.tag_links));
  auto pool = lib.open_pool();
  auto lease = must(pool->get());
  db::Connection& conn = *lease;

  {
    std::vector<double> ours, bare;
    std::vector<std::string> statements;
    {
      // One untimed call records the statements. The log's scope ends before the timing starts, so
      // neither side pays for the trace callback.
      StatementLog log(conn);
      must(organize::list_tags(conn, false));
      statements = log.statements;
    }
    for (int r = 0; r < reps; ++r) {
      ours.push_back(time_ms([&] { must(organize::list_tags(conn, false)); }));
      bare.push_back(time_ms([&] { run_bare(conn.raw(), statements); }));
    }
    report("get_all_tags (5k tags)", ours, bare);
  }
  for (const auto& [what, ids] :
       {std::pair<const char*, std::vector<std::string>>{"get_collection_stats 50k collection", {"bench-big"}},
        {"get_collection_stats root view", {"system:root"}}}) {
    std::vector<std::string> statements;
    {
      // Recorded anew for each case, because the logged texts carry the collection ids as literal
      // values.
      StatementLog log(conn);
      must(library::compute_collection_stats(conn, ids, std::nullopt));
      statements = log.statements;
    }
    std::vector<double> ours, bare;
    for (int r = 0; r < reps; ++r) {
      ours.push_back(time_ms([&] { must(library::compute_collection_stats(conn, ids, std::nullopt)); }));
      bare.push_back(time_ms([&] { run_bare(conn.raw(), statements); }));
    }
    report(what, ours, bare);
  }
}

// Emptying the trash consumes its input, so this is one timed pass with no bare counterpart and no
// repetitions.
void bench_trash(const fs::path& base, int count) {
  test::FreshLibrary lib(base, "orlix-bench-trash-");
  sample::ExportSpec spec;
  spec.assets = count;
  // No malformed records and no path variants means that each generated record has a valid text
  // and a path of its own.
  spec.malformed = 0;
  spec.path_variants = 0;
  spec.previews = 1;
  spec.kinds = {"bmp"};
  const auto projects = sample::generate_exports(lib.root() / "exports", spec);
  must(organize::ensure_system_collections(lib.conn()));
  auto pool = lib.open_pool();
  auto lease = must(pool->get());
  db::Connection& conn = *lease;
  const auto& uproject = projects.at(0).uproject;
  // The pause hook does nothing, so the untimed setup does not wait. "Sample1" is the name
  // generate_exports gives its first project.
  must(indexer::index_project_assets(conn, uproject.string(), "Sample1", "5.3", {},
                                     *registry::link_data_folder_of(uproject.string()),
                                     {.pause = [](std::chrono::milliseconds) {}}));
  must(conn.exec("INSERT INTO asset_collections (asset_id, collection_id, added_at) "
                 "SELECT id, 'system:trash', 0 FROM assets"));
  std::int64_t deleted = 0;
  const double ms = time_ms(
      [&] { deleted = must(organize::empty_trash_on(conn, organize::TrashFileOps::standard())); });
  std::fprintf(report_out, "%-44s %10.2f ms  (%lld assets and their folders)\n", "empty_trash", ms,
               static_cast<long long>(deleted));
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  std::int64_t link_assets = 250000;
  int trash = 10000;
  bool trash_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i past the value so that the loop does not read it as an option; an option at the end
    // of the line yields 0, as does text that is not a number.
    auto next = [&] { return i + 1 < argc ? std::atoll(argv[++i]) : 0; };
    if (arg == "--reps")
      reps = static_cast<int>(next());
    else if (arg == "--links-assets")
      link_assets = next();
    else if (arg == "--trash")
      trash = static_cast<int>(next());
    else if (arg == "--trash-only")
      trash_only = true;
  }
  test::local_app_data_for_run();
  const fs::path base = test::bench_scratch_base();
  test::QuietStdout quiet;
  // dup gives the stream a descriptor of its own, separate from the one QuietStdout holds. The
  // stream stays open until exit, which flushes the lines not flushed by report.
  report_out = fdopen(dup(quiet.original_fd()), "w");
  std::fprintf(report_out, "%-44s %13s %13s %7s\n", "work", "command", "bare SQL", "ratio");
  if (!trash_only) {
    bench_links(base, reps);
    bench_listing_and_stats(base, reps, link_assets);
  }
  bench_trash(base, trash);
  return 0;
}
