// The asset listing on libraries of growing size, each scenario timed three ways in the same
// run: the command (`query_asset_page`, rows mapped, previews looked for), the command's own two
// statements bare (values bound, rows stepped, every column read), and the best form of the same
// answer: the page's ids by the cheapest walk (a keyset seek on the sort index where one holds
// the order; for a random order, every id of the view read from an index alone), the page's
// rows read whole by id with each row's preview file looked for (the answer depends on it), and
// the total from the per-type counts or an index-only count; `ids` is that best form's ids
// alone. `ratio` is the command against the best form, `bare/best` the statements alone against
// it. Goals: the command within 1.5x of the best form at every size, and the first page
// (default, name, one type, trash) at the largest size at most 3x its time at the smallest.
// Pages at a place (`offset`: start, middle, end) are timed against their own best form: the
// page's ids read from the nearer end of the order, by the listing's own statement (its sort
// index walked, each type's part merged for several types), for Favorites and Unsorted also by a
// walk of the view that tests each entry against the favourites' or filed assets' ids read first,
// for a search its plan walks by a walk that tests the matches (the cheapest of these is named),
// then the page's rows read by id; for a random order the view's ids, read anyway, then the keyset
// page's best form. Goal: at most 1.5x at every size. Then Favorites, Unsorted, a broad search and
// the Trash by name (`--only view-places`): the first, middle and last place and the reverse
// order's first page, each beside its best form, and the last beside that first page, with the
// machine's load; goals: each within 1.5x its best form, the last within 1.5x the reverse order's
// first page (at a million assets). The resident memory of a fresh process that opens the library as the core does and
// reads the grid's pages at the top, middle, end and top again is reported beside it (goal: at
// the largest size at most 2x the smallest).
// A search's first page is timed beside both of its plans forced (`walk`, `join`), the one chosen
// named; its best form starts from the ids its plan found, so its ratio (and its pages' at a
// place) is printed without the goal's mark. Search typing goes through the loopback door as the page sends it: the
// page of 200 of each keystroke of a broad prefix (matching about 90%) and of a narrow word (about 0.1%). Goals: a
// broad keystroke at the largest size within 250 ms, a narrow one at most 3x its time at the smallest. Then a catch-up
// page of 10,000 assets (rows, JSON value, text), the id listing per id, memberships (50k ids into a collection against
// the same inserts without the search index's trigger), the tag listing against index-only counts, and the statistics
// of the whole library.
//
//   bench_listing [assets ...] [--reps N] [--cache DIR] [--sql]
//                 [--only SCENARIO | --only places | --only view-places | --only rest | --only typing]
//   bench_listing --rss FILE     (the memory probe: pages at four places, then its memory)
//
// Sizes default to 10000 100000 1000000. With --cache, a library of each size is filled once
// into DIR/<size>/ and reused by later runs (a million assets take minutes to fill). --sql
// prints each scenario's statements. BENCH_DIR chooses the file system of fresh libraries.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/ranges.h>
#include <httplib.h>

#include <thread>

#include "bench_support.hpp"
#include "db/connection_setup.hpp"
#include "db/pool.hpp"
#include "doors/embedded.hpp"
#include "doors/serve.hpp"
#include "library/commands.hpp"
#include "shell/command.hpp"
#include "db/content_sizes.hpp"
#include "db/fts.hpp"
#include "db/schema.hpp"
#include "db/sql.hpp"
#include "db/trash_set.hpp"
#include "library.hpp"
#include "library/asset_details.hpp"
#include "library/asset_loader.hpp"
#include "library/page_cursor.hpp"
#include "library/asset_loader_sizes.hpp"
#include "library/collection_stats.hpp"
#include "db/stats.hpp"
#include "organize/collections.hpp"
#include "organize/long_change.hpp"
#include "organize/membership.hpp"
#include "organize/tags.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/record.hpp"
#include "sample_library_fill.hpp"
#include "temp_env.hpp"

using namespace orlix;
using namespace orlix::bench;
using namespace orlix::library;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

FILE* report_out = stdout;
bool print_sql = false;
// With --only NAME, that page scenario alone.
std::optional<std::string> only;

PageRequest request(const Json& j) {
  auto r = read_page_request(j);
  if (!r) die(r.error());
  return *r;
}

// Steps every row of a statement with its values bound, reading every column when asked, and
// looking on disk for the file a text column names when `file_column` is one, a file that is not
// there noted in the log line a listing writes for it; answers the rows.
std::int64_t step_all(db::Connection& conn, const std::string& sql, const std::vector<SqlValue>& values,
                      bool read_columns = false, int file_column = -1) {
  // A total known without a count has no statement.
  if (sql.empty()) return 0;
  auto st = conn.prepare(sql);
  if (!st) die(st.error() + "\n" + sql);
  bind_values(*st, values);
  std::int64_t rows = 0;
  std::size_t bytes = 0;
  for (;;) {
    auto more = st->step();
    if (!more) die(more.error());
    if (!*more) break;
    ++rows;
    if (read_columns)
      for (int i = 0, n = st->column_count(); i < n; ++i)
        bytes += st->column_type(i) == db::ColumnType::Text ? st->column_text_view(i).size()
                                                            : static_cast<std::size_t>(st->column_int64(i) & 1);
    if (file_column >= 0 && st->column_type(file_column) == db::ColumnType::Text) {
      struct stat info {};
      const std::string file = st->column_text(file_column);
      if (::stat(file.c_str(), &info) == 0)
        ++bytes;
      else
        log::out("[AssetLoader] ⚠️ Preview path не існує: {}", file);
    }
  }
  if (bytes == std::numeric_limits<std::size_t>::max()) std::fputc(' ', stderr);
  return rows;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

// The best form of a page: only the ids, no project, so the sort index alone answers a seek.
std::string best_page_sql(const std::string& page_sql) {
  const auto from = page_sql.find(" FROM assets a");
  std::string sql = "SELECT a.id" + page_sql.substr(from);
  sql = replace_all(std::move(sql), " LEFT JOIN projects p ON p.id = a.project_id", "");
  return sql;
}

// The best form's ids: the listing's own conditions and order, ids only; a projectName order
// needs the project, so the best form keeps it there.
std::string best_ids_sql(const PagePlan& plan) {
  const std::string sql = plan.listing.query.render_select("a.id", std::to_string(std::uint64_t{plan.page_size} + 1));
  if (plan.listing.key == SortKey::ProjectName) return sql;
  return best_page_sql(sql);
}

// The column of a page row that names its preview: the answer says whether that file is there,
// so the best form looks for it too.
constexpr int kPreviewColumn = 7;

// The best form's rows: the page's columns of those ids, read by id.
std::string best_rows_sql(const PagePlan& plan, const std::string& ids_sql) {
  const std::string columns = plan.page_sql.substr(0, plan.page_sql.find(" FROM assets a"));
  return fmt::format("{} FROM assets a LEFT JOIN projects p ON p.id = a.project_id WHERE a.id IN ({}) ORDER BY {}",
                     columns, ids_sql, plan.listing.query.order_by());
}

// A cursor that starts the page at 90% of the listing.
std::string deep_cursor(db::Connection& conn, const PageRequest& req, std::uint32_t total) {
  const Listing l = build_listing(req);
  const std::string sql = l.query.render_select("a.id", fmt::format("1 OFFSET {}", total * 9 / 10));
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

// Which end the best form reads a run of places from: the rows at places [place, place + count)
// of a listing of `total` are the reverse order's [total - end, total - place); from the start a
// walk passes place + count rows, from the end total - place. An order no index holds is sorted
// whole from either end, so it is read from the start.
struct PlaceRun {
  bool reverse = false;
  std::uint64_t skip = 0;
  std::uint64_t count = 0;
};
PlaceRun nearer_end(const Listing& l, std::uint64_t total, std::uint64_t place, std::uint64_t count) {
  if (place >= total) return {false, place, 0};
  const std::uint64_t end = place + std::min(count, total - place);
  const bool indexed = l.key != SortKey::Random && l.key != SortKey::ProjectName;
  if (indexed && total - place < place + count) return {true, total - end, end - place};
  return {false, place, end - place};
}

// The ids at a run of places of a listing by its own statement, ids alone (the project joined only
// for its order): its sort index walked from that end (for several types, each type's part walked
// and merged as it goes).
std::pair<std::string, std::vector<SqlValue>> run_ids_sql(const Listing& l, const PlaceRun& run) {
  const std::string limit = fmt::format("{} OFFSET {}", run.count, run.skip);
  std::vector<std::string> types = l.types;
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  if (l.page_types == TypeAccess::TypeOrder && types.size() > 1) {
    std::string sql;
    for (const auto& type : types)
      sql += fmt::format("{}SELECT a.id, {} FROM assets a WHERE {} = {} AND a.asset_type = '{}'",
                         sql.empty() ? "" : " UNION ALL ", l.sort_expr, db::in_trash_sql("a.id"), l.trash_view ? 1 : 0,
                         type);
    const char* dir = l.descending != run.reverse ? "DESC" : "ASC";
    return {fmt::format("SELECT id FROM ({0} ORDER BY 2 {1}, 1 {1} LIMIT {2})", sql, dir, limit), {}};
  }
  QueryBuilder q = l.query;
  if (run.reverse) q.reverse_order();
  const std::string sql = q.render_select("a.id", limit);
  if (l.key == SortKey::ProjectName) return {sql, q.values()};
  return {replace_all(sql, " LEFT JOIN projects p ON p.id = a.project_id", ""), q.values()};
}

// The ids at a run of places by a walk of `q` (the view without the condition that `keep` tests),
// ids alone in its order from that end, those `keep` keeps taken.
template <class Keep>
std::vector<std::int64_t> walk_run(db::Connection& conn, QueryBuilder q, const PlaceRun& run, const Keep& keep) {
  if (run.reverse) q.reverse_order();
  auto st = must(conn.prepare(q.render_ids() + " ORDER BY " + q.order_by()));
  bind_values(st, q.values());
  std::vector<std::int64_t> ids;
  std::uint64_t skip = run.skip;
  for (const db::Statement& row : db::sql::Rows(st)) {
    if (ids.size() == run.count) break;
    const std::int64_t id = row.column_int64(0);
    if (!keep(id)) continue;
    if (skip > 0)
      --skip;
    else
      ids.push_back(id);
  }
  return ids;
}

// A set of ids read by a statement, a bit per id.
std::vector<bool> id_bits(db::Connection& conn, const std::string& sql, const std::vector<SqlValue>& values = {}) {
  auto st = must(conn.prepare(sql));
  bind_values(st, values);
  std::vector<bool> bits;
  for (const db::Statement& row : db::sql::Rows(st)) {
    const auto id = static_cast<std::size_t>(row.column_int64(0));
    if (id >= bits.size()) bits.resize(std::max(id + 1, bits.size() * 2));
    bits[id] = true;
  }
  return bits;
}
bool among(const std::vector<bool>& bits, std::int64_t id) {
  return id >= 0 && static_cast<std::size_t>(id) < bits.size() && bits[static_cast<std::size_t>(id)];
}

// The best form of a page at a place, each way it can be read timed alone and the cheapest kept:
// the ids at the place's run by the listing's own statement from the nearer end ("statement"),
// for Favorites and Unsorted by a walk of the view without its condition testing each entry
// against the set of the favourites' or the filed assets' ids, read first ("set"), and for a
// search that its plan walks by a walk of its view testing each entry against the matches, read
// first ("matches"; for one that its plan joins, the statement);
// then the page's rows read whole by id with their previews looked for, and the total as the
// plan reads it (a search alone: its matches less the trashed ones).
struct BestForm {
  double ms = 0;
  double ids_ms = 0;
  std::string form;
};
BestForm best_place_form(db::Connection& conn, const PageRequest& req, std::uint64_t total, std::uint64_t place,
                         int reps) {
  const auto first = plan_asset_page(conn, [&] {
    PageRequest r = req;
    r.offset.reset();
    return r;
  }());
  if (!first) die(first.error());
  const Listing l = build_listing(req);
  const PlaceRun run = nearer_end(l, total, place, std::uint64_t{first->page_size} + 1);
  const bool search = l.search_match.has_value();
  const bool favourites = req.filter && req.filter->favorites.value_or(false);
  const bool unsorted = req.filter && req.filter->unsorted.value_or(false);
  // What the total costs: the plan's count, or a search's matches less the trashed ones.
  const auto count = [&] {
    if (!first->count_sql.empty()) step_all(conn, first->count_sql, first->count_values);
  };
  const auto rows_of = [&](const std::vector<std::int64_t>& ids) {
    step_all(conn, best_rows_sql(*first, fmt::format("{}", fmt::join(ids, ","))), {}, true, kPreviewColumn);
  };
  struct Way {
    std::string name;
    std::function<void()> ids_and_rows;
    std::function<void()> ids;
  };
  std::vector<Way> ways;
  // A search's join sorts every match: for a broad search it is timed by the plans' lines instead.
  if (!search || !first->walked) {
    const auto [ids_sql, ids_values] = run_ids_sql(l, run);
    ways.push_back({"statement",
                    [&, ids_sql, ids_values] {
                      count();
                      step_all(conn, best_rows_sql(*first, ids_sql), ids_values, true, kPreviewColumn);
                    },
                    [&, ids_sql, ids_values] { step_all(conn, ids_sql, ids_values); }});
  }
  if ((favourites != unsorted) && !search && l.collections.empty()) {
    PageRequest without = req;
    (favourites ? without.filter->favorites : without.filter->unsorted).reset();
    const QueryBuilder view = build_listing(without).query;
    const std::string set_sql =
        favourites ? "SELECT asset_id FROM asset_collections WHERE collection_id = 'system:favorites'"
                   : "SELECT ac.asset_id FROM asset_collections ac WHERE +ac.collection_id IN (SELECT c.id FROM "
                     "collections c WHERE c.type = 'user' OR c.id LIKE 'project-%')";
    const auto ids = [&, view, set_sql] {
      const std::vector<bool> set = id_bits(conn, set_sql);
      return walk_run(conn, view, run, [&](std::int64_t id) { return among(set, id) == favourites; });
    };
    ways.push_back({"set",
                    [&, ids] {
                      count();
                      rows_of(ids());
                    },
                    [ids] { ids(); }});
  }
  if (search && first->walked) {
    PageRequest without = req;
    without.filter->search.reset();
    const QueryBuilder view = build_listing(without).query;
    const SqlValue match(*l.search_match);
    const auto ids = [&, view, match] {
      const std::vector<bool> matches = id_bits(conn, "SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?", {match});
      if (first->count_sql.empty()) {
        // The total from the matches: those the trash holds left out.
        std::uint64_t trashed = 0;
        auto st = must(conn.prepare("SELECT asset_id FROM asset_collections WHERE collection_id = 'system:trash'"));
        for (const db::Statement& row : db::sql::Rows(st)) trashed += among(matches, row.column_int64(0)) ? 1 : 0;
        if (trashed == std::numeric_limits<std::uint64_t>::max()) std::fputc(' ', stderr);
      }
      return walk_run(conn, view, run, [&](std::int64_t id) { return among(matches, id); });
    };
    ways.push_back({"matches",
                    [&, ids] {
                      count();
                      rows_of(ids());
                    },
                    [ids] { ids(); }});
  }
  BestForm best;
  for (const Way& way : ways) {
    std::vector<double> ms, ids_ms;
    for (int i = 0; i < reps; ++i) {
      ms.push_back(time_ms(way.ids_and_rows));
      ids_ms.push_back(time_ms(way.ids));
    }
    const double p50 = stats_of(ms).p50;
    if (best.form.empty() || p50 < best.ms) best = {p50, stats_of(ids_ms).p50, way.name};
  }
  return best;
}

// A page of 200 at the start, the middle and the end of the listing, asked by place, against its
// best form (for a random order: the view's ids, read anyway, then the keyset page's best form).
void report_places(db::Connection& conn, const std::string& name, const PageRequest& req, int reps) {
  const auto first = query_asset_page(conn, req);
  if (!first) die(first.error());
  const std::uint32_t total = first->total;
  const std::uint32_t size = req.limit.value_or(100);
  const bool random = req.filter && req.filter->random_seed;
  const bool search = req.filter && req.filter->search;
  for (const auto& [label, place] :
       {std::pair{"start", std::uint64_t{0}}, std::pair{"middle", std::uint64_t{total / 2}},
        std::pair{"end", std::uint64_t{total > size ? total - size : 0}}}) {
    PageRequest at = req;
    at.offset = place;
    std::vector<double> command_ms;
    for (int i = 0; i < reps; ++i)
      command_ms.push_back(time_ms([&] {
        if (auto p = query_asset_page(conn, at); !p) die(p.error());
      }));
    BestForm best;
    if (random) {
      // The keyset page from the row before the place: its cursor, and the best form of that page.
      PageRequest keyset = req;
      if (place > 0) {
        PageRequest one = req;
        one.offset = place - 1;
        one.limit = 1;
        const auto before = query_asset_page(conn, one);
        if (!before || !before->cursor_next) die("no row before the place");
        keyset.cursor = before->cursor_next;
      }
      const auto plan = plan_asset_page(conn, keyset);
      if (!plan) die(plan.error());
      const std::string best_rows = best_rows_sql(*plan, best_ids_sql(*plan));
      const Listing view = build_listing(req);
      std::vector<double> best_ms;
      for (int i = 0; i < reps; ++i)
        best_ms.push_back(time_ms([&] {
          step_all(conn, plan->count_sql, plan->count_values);
          step_all(conn, view.query.render_ids(), view.query.values());
          step_all(conn, best_rows, plan->page_values, true, kPreviewColumn);
        }));
      best = {stats_of(best_ms).p50, 0, "view ids"};
    } else {
      best = best_place_form(conn, at, total, place, reps);
    }
    const Stats c = stats_of(command_ms);
    std::fprintf(report_out, "%-24s %6s %8llu | %8.2f %8.2f | %8.2f %8.2f | %5.2fx%s %s\n", name.c_str(), label,
                 static_cast<unsigned long long>(place), c.p50, c.p95, best.ms, best.ids_ms, c.p50 / best.ms,
                 c.p50 / best.ms > 1.5 && !search ? "!" : " ", best.form.c_str());
  }
}

// The load of the machine, as uptime gives it: the averages over 1, 5 and 15 minutes.
std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "unknown";
  double one = 0, five = 0, fifteen = 0;
  const int read = std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen);
  std::fclose(f);
  return read == 3 ? fmt::format("{:.2f} {:.2f} {:.2f}", one, five, fifteen) : "unknown";
}

// Pages at a place in the views a user scrolls deepest, in name order, by place: the first, the
// middle and the last, each against its best form, and the last against the reverse order's first
// page (the same rows read from their own end). Goals: every place within 1.5x its best form, the
// last within 1.5x the reverse order's first page.
void report_view_places(db::Connection& conn, const sample::LibrarySpec& spec, int reps) {
  std::fprintf(report_out,
               "\n== pages at a place by name, 200 a page (load %s; goals: each within 1.5x its best form, the last "
               "within 1.5x the reverse order's first page)\n",
               load_average().c_str());
  std::fprintf(report_out, "%-18s %-14s %8s %8s | %8s %8s | %8s %8s %-9s | %6s %s\n", "view", "page", "offset", "total",
               "command", "p95", "best", "ids", "form", "ratio", "goal");
  const std::pair<std::string, Json> views[] = {
      {"Favorites", Json{{"favorites", true}}},
      {"Unsorted", Json{{"unsorted", true}}},
      {fmt::format("search \"{}\"", spec.common), Json{{"search", spec.common}}},
      {"Trash", Json{{"collectionIdsAny", {"system:trash"}}}},
  };
  for (const auto& [name, filter] : views) {
    const auto sorted = [&](const char* dir) {
      return request(Json{
          {"filter", filter}, {"sort", Json::array({Json{{"field", "name"}, {"direction", dir}}})}, {"limit", 200}});
    };
    const PageRequest req = sorted("asc");
    const auto head = query_asset_page(conn, req);
    if (!head) die(head.error());
    const std::uint64_t total = head->total;
    double last_ms = 0;
    const auto line = [&](const char* label, const PageRequest& at, std::uint64_t place) {
      std::vector<double> ms;
      for (int i = 0; i < reps; ++i)
        ms.push_back(time_ms([&] {
          if (auto p = query_asset_page(conn, at); !p) die(p.error());
        }));
      const Stats c = stats_of(ms);
      const BestForm best = best_place_form(conn, at, total, place, reps);
      const double ratio = c.p50 / best.ms;
      std::fprintf(report_out, "%-18s %-14s %8llu %8llu | %8.2f %8.2f | %8.2f %8.2f %-9s | %5.2fx <= 1.5x: %s\n",
                   name.c_str(), label, static_cast<unsigned long long>(place), static_cast<unsigned long long>(total),
                   c.p50, c.p95, best.ms, best.ids_ms, best.form.c_str(), ratio, ratio <= 1.5 ? "met" : "missed !");
      return c.p50;
    };
    for (const auto& [label, place] : {std::pair{"first", std::uint64_t{0}}, std::pair{"middle", total / 2},
                                       std::pair{"last", total > 200 ? total - 200 : 0}}) {
      PageRequest at = req;
      at.offset = place;
      last_ms = line(label, at, place);
    }
    const double reverse_ms = line("reverse first", sorted("desc"), 0);
    std::fprintf(
        report_out, "%-18s %-14s the last %.2f ms against the reverse first page %.2f ms: %5.2fx <= 1.5x: %s\n",
        name.c_str(), "", last_ms, reverse_ms, last_ms / reverse_ms, last_ms / reverse_ms <= 1.5 ? "met" : "missed !");
  }
}

// The memory probe, run in a process of its own: the library opened as the core opens it, the
// grid's pages of 500 (each written out as the door writes it) at the top, middle, end and top
// again, by name and in a random order; prints the resident and peak memory in kB.
int probe_rss(const fs::path& file, FILE* out) {
  db::Connection conn = test::migrated(file);
  must(db::init_pooled_connection(conn));
  for (const Json& base : {Json{{"limit", 500}}, Json{{"limit", 500}, {"filter", Json{{"randomSeed", 12345}}}}}) {
    const PageRequest req = request(base);
    const auto first = query_asset_page(conn, req);
    if (!first) die(first.error());
    const std::uint64_t total = first->total;
    for (const std::uint64_t place : {std::uint64_t{0}, total / 2, total > 500 ? total - 500 : 0, std::uint64_t{0}}) {
      PageRequest at = req;
      at.offset = place;
      auto page = query_asset_page(conn, at);
      if (!page) die(page.error());
      Json answer = Json::object();
      answer["ok"] = encode(*page);
      if (json_text(answer).empty()) die("empty answer");
    }
  }
  std::fprintf(out, "%ld %ld\n", status_kib("VmRSS"), status_kib("VmHWM"));
  return 0;
}

std::map<std::int64_t, std::pair<long, long>> rss_by_size;

// Runs the memory probe on the library in a fresh process and reports its figures.
void report_rss(const fs::path& file, std::int64_t assets) {
  const std::string command = fmt::format("'{}' --rss '{}'", fs::read_symlink("/proc/self/exe").string(),
                                          file.string());
  FILE* out = popen(command.c_str(), "r");
  if (!out) die("cannot run the memory probe");
  long rss = -1, peak = -1;
  if (std::fscanf(out, "%ld %ld", &rss, &peak) != 2) rss = peak = -1;
  pclose(out);
  rss_by_size[assets] = {rss, peak};
  std::fprintf(report_out,
               "memory after pages of 500 at top, middle, end, top (name, then random): resident %.1f MB, "
               "peak %.1f MB\n",
               rss / 1024.0, peak / 1024.0);
}

struct Scenario {
  std::string name;
  Json request;
  bool deep = false;
};

struct Figure {
  double command = 0, bare = 0, best = 0;
};

// The library of one size: filled into `dir`, or found there from an earlier run.
struct BenchLibrary {
  std::optional<test::TempDir> temp;
  fs::path dir;
  db::Connection conn;
  sample::LibrarySpec spec;
};

std::unique_ptr<BenchLibrary> open_library(std::int64_t assets, const std::optional<fs::path>& cache) {
  auto owned = std::make_unique<BenchLibrary>();
  BenchLibrary& lib = *owned;
  if (cache) {
    lib.dir = *cache / std::to_string(assets);
  } else {
    lib.temp.emplace(test::bench_scratch_base(), "orlix-bench-listing-");
    lib.dir = lib.temp->path();
  }
  // 5000 tag names and one tag per asset: a million tag links at a million assets; each asset
  // with its own package beside shared ones, so the size groups as many keys as a real library.
  lib.spec = sample::LibrarySpec{.assets = assets, .tag_names = 5000, .max_tags = 1, .own_packages = true};
  lib.spec.preview_dir = lib.dir / "previews";
  const fs::path file = lib.dir / "orlix.db";
  const bool exists = fs::exists(file);
  const auto open_start = Clock::now();
  lib.conn = test::migrated(file);
  must(db::init_pooled_connection(lib.conn));
  if (exists) {
    // An older cached library is upgraded here, as a user's would be at start.
    std::fprintf(report_out, "\n== %lld assets (cached in %s; opened in %.2f s)\n", static_cast<long long>(assets),
                 lib.dir.c_str(), std::chrono::duration<double>(Clock::now() - open_start).count());
    return owned;
  }
  const auto fill_start = Clock::now();
  auto filled = sample::fill_library(lib.conn, lib.spec);
  if (!filled) die(filled.error());
  std::fprintf(report_out, "\n== %lld assets (filled in %.1f s; %lld tag links, %lld collection links)\n",
               static_cast<long long>(filled->assets), std::chrono::duration<double>(Clock::now() - fill_start).count(),
               static_cast<long long>(filled->tag_links), static_cast<long long>(filled->collection_links));
  return owned;
}

std::vector<std::string> leaf_collections(db::Connection& conn, int count) {
  auto st = conn.prepare(fmt::format(
      "SELECT id FROM collections c WHERE type = 'user' AND parent_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
      "collections k WHERE k.parent_id = c.id) ORDER BY rowid LIMIT {}",
      count));
  if (!st) die(st.error());
  std::vector<std::string> out;
  for (const db::Statement& row : db::sql::Rows(*st)) out.push_back(row.column_text(0));
  return out;
}

// The orders with a sort index, as the trash view is read in them.
constexpr std::pair<const char*, const char*> kTrashOrders[] = {
    {"name", "asc"},       {"mtime", "desc"},    {"size", "desc"},
    {"polyCount", "desc"}, {"createdAt", "asc"}, {"rating", "desc"},
};
Json trash_sorted(const char* field, const char* dir) {
  return Json{{"filter", Json{{"collectionIdsAny", {"system:trash"}}}},
              {"sort", Json::array({Json{{"field", field}, {"direction", dir}}})},
              {"limit", 200}};
}

// First-page times by scenario name and size, for the scale ratios.
std::map<std::string, std::map<std::int64_t, double>> first_pages;
std::map<std::int64_t, double> id_listing_per_id;

// The keystrokes of search typing by size: milliseconds through the door, and the plan chosen.
struct Keystroke {
  std::string text;
  bool broad = false;
};
std::map<std::string, std::map<std::int64_t, std::pair<double, bool>>> typing;
std::vector<Keystroke> keystrokes;

// Search typing through the loopback door: each keystroke's page of 200, posted as the page posts
// it and answered by a pooled connection, timed from the request to the whole answer read.
void report_typing(db::Connection& conn, const fs::path& file, std::int64_t assets, int reps,
                   const sample::LibrarySpec& spec) {
  keystrokes.clear();
  for (std::size_t n = 1; n <= std::min<std::size_t>(3, spec.common.size()); ++n)
    keystrokes.push_back({spec.common.substr(0, n), true});
  keystrokes.push_back({spec.rare.substr(0, 3), false});
  keystrokes.push_back({spec.rare, false});
  shell::Shell shell{4};
  shell.manage(must(db::DbPool::create(file, {})));
  shell::register_table(shell, library::library_commands());
  const doors::EmbeddedTable files{};
  doors::LoopbackDoor door(shell, files, doors::ServeOptions{});
  const int port = must(door.bind());
  std::thread serving([&] { door.run(); });
  const httplib::Headers auth{{"Authorization", "Bearer " + door.token()}};
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(600, 0);
  std::fprintf(report_out, "\n%-24s %8s %6s | %8s %8s | %8s\n", "search typing (door)", "total", "plan", "ms", "p95",
               "in core");
  for (const Keystroke& k : keystrokes) {
    const Json req{{"filter", Json{{"search", k.text}}}, {"limit", 200}};
    const std::string body = Json{{"cmd", "page"}, {"args", Json{{"request", req}}}}.dump();
    const auto plan = plan_asset_page(conn, request(req));
    if (!plan) die(plan.error());
    std::uint32_t total = 0;
    std::vector<double> ms;
    for (int i = 0; i < reps; ++i)
      ms.push_back(time_ms([&] {
        auto answer = client.Post("/ipc/invoke", auth, body, "application/json");
        if (!answer) die("the door did not answer: " + httplib::to_string(answer.error()));
        if (answer->status != 200 || answer->body.find("\"ok\"") == std::string::npos)
          die(fmt::format("the door answered {}: {}", answer->status, answer->body.substr(0, 300)));
        total = Json::parse(answer->body)["ok"]["total"].get<std::uint32_t>();
      }));
    // The same page asked of the core on a connection of its own, without the door.
    std::vector<double> core_ms;
    for (int i = 0; i < reps; ++i)
      core_ms.push_back(time_ms([&] {
        if (auto p = query_asset_page(conn, request(req)); !p) die(p.error());
      }));
    const Stats st = stats_of(ms);
    typing[k.text][assets] = {st.p50, plan->walked};
    std::fprintf(report_out, "%-24s %8u %6s | %8.2f %8.2f | %8.2f\n", fmt::format("\"{}\"", k.text).c_str(), total,
                 plan->walked ? "walk" : "join", st.p50, st.p95, stats_of(core_ms).p50);
  }
  door.stop();
  serving.join();

  // The plans side by side for searches of growing reach (a number's prefix, the rare, medium and
  // common words): where they cross is where the choice by match count should turn.
  std::fprintf(report_out, "\n%-24s %8s | %8s %8s %8s | %6s\n", "plans by match count", "matches", "walk", "join",
               "chosen", "plan");
  for (const char* sort : {"name", "mtime"})
    for (const std::string& text :
         {std::string("123"), spec.rare, std::string("12"), std::string("5"), spec.medium, spec.common}) {
      const PageRequest req = request(Json{{"filter", Json{{"search", text}}},
                                           {"sort", Json::array({Json{{"field", sort}, {"direction", "desc"}}})},
                                           {"limit", 200}});
      const auto plan = plan_asset_page(conn, req);
      if (!plan) die(plan.error());
      std::size_t matches = 0;
      {
        auto st = must(conn.prepare("SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH ?"));
        bind_values(st, {SqlValue(build_fts_match(text))});
        if (must(st.step())) matches = static_cast<std::size_t>(st.column_int64(0));
      }
      std::vector<double> walk_ms, join_ms, chosen_ms;
      for (int i = 0; i < reps; ++i)
        for (auto [plan_kind, times] : {std::pair{SearchPlan::Walk, &walk_ms}, std::pair{SearchPlan::Join, &join_ms},
                                        std::pair{SearchPlan::ByMatchCount, &chosen_ms}})
          times->push_back(time_ms([&] {
            if (auto p = query_asset_page(conn, req, plan_kind); !p) die(p.error());
          }));
      std::fprintf(report_out, "%-24s %8zu | %8.2f %8.2f %8.2f | %6s\n",
                   fmt::format("\"{}\" by {}", text, sort).c_str(), matches, stats_of(walk_ms).p50,
                   stats_of(join_ms).p50, stats_of(chosen_ms).p50, plan->walked ? "walk" : "join");
    }
}

void run_size(std::int64_t assets, int reps, const std::optional<fs::path>& cache) {
  const auto lib = open_library(assets, cache);
  db::Connection& conn = lib->conn;
  const sample::LibrarySpec& spec = lib->spec;

  auto sort = [](const char* field, const char* dir) {
    return Json{{"sort", Json::array({Json{{"field", field}, {"direction", dir}}})}, {"limit", 200}};
  };
  auto with_filter = [](Json filter) { return Json{{"filter", std::move(filter)}, {"limit", 200}}; };
  std::vector<Scenario> scenarios;
  for (bool deep : {false, true}) {
    scenarios.push_back({"default", Json{{"limit", 200}}, deep});
    scenarios.push_back({"name", sort("name", "asc"), deep});
    scenarios.push_back({"mtime desc", sort("mtime", "desc"), deep});
    scenarios.push_back({"polyCount", sort("polyCount", "asc"), deep});
    scenarios.push_back({"projectName", sort("projectName", "asc"), deep});
    scenarios.push_back({"seed 12345", with_filter(Json{{"randomSeed", 12345}}), deep});
  }
  scenarios.push_back({"one type", with_filter(Json{{"types", {"Material"}}})});
  auto typed = [](Json filter, const char* field, const char* dir) {
    return Json{{"filter", std::move(filter)},
                {"sort", Json::array({Json{{"field", field}, {"direction", dir}}})},
                {"limit", 200}};
  };
  scenarios.push_back({"one type, mtime desc", typed(Json{{"types", {"Material"}}}, "mtime", "desc")});
  scenarios.push_back({"one type, polyCount", typed(Json{{"types", {"Material"}}}, "polyCount", "asc")});
  scenarios.push_back({"one type, polyCount", typed(Json{{"types", {"Material"}}}, "polyCount", "asc"), true});
  // A type in the trash: a small part of a small view, which the sort index passes over.
  scenarios.push_back({"trash, one type, size",
                       typed(Json{{"types", {"Material"}}, {"collectionIdsAny", {"system:trash"}}}, "size", "desc")});
  // Two types whose names sort after most others: the name index would pass over the rest.
  scenarios.push_back({"two late types", with_filter(Json{{"types", {"Texture2D", "StaticMesh"}}})});
  scenarios.push_back({"search ~90% (1 word)", with_filter(Json{{"search", spec.common}})});
  scenarios.push_back(
      {"search ~10% (2 words)", with_filter(Json{{"search", spec.medium + " " + spec.common.substr(0, 3)}})});
  scenarios.push_back(
      {"search ~0.1% (3 words)", with_filter(Json{{"search", spec.rare + " " + spec.medium + " " + spec.common}})});
  scenarios.push_back({"search ~10% (1 word)", with_filter(Json{{"search", spec.medium}})});
  scenarios.push_back({"search ~0.1% (1 word)", with_filter(Json{{"search", spec.rare}})});
  scenarios.push_back({"types + collections", with_filter(Json{{"types", {"StaticMesh", "Material"}},
                                                               {"collectionIdsAny", leaf_collections(conn, 20)}})});
  scenarios.push_back({"one collection", with_filter(Json{{"collectionIdsAny", leaf_collections(conn, 1)}})});
  scenarios.push_back({"favorites", with_filter(Json{{"favorites", true}})});
  scenarios.push_back({"unsorted", with_filter(Json{{"unsorted", true}})});
  scenarios.push_back({"trash", with_filter(Json{{"collectionIdsAny", {"system:trash"}}})});
  // The trash's first page in every order with an index, as the trash view's sort menu offers.
  for (const auto& [field, dir] : kTrashOrders)
    scenarios.push_back({fmt::format("trash, {} {}", field, dir), trash_sorted(field, dir)});

  std::fprintf(report_out, "%-24s %5s %8s | %8s %8s | %8s | %8s %8s | %6s %9s\n", "scenario", "page", "total",
               "command", "p95", "bare", "best", "ids", "ratio", "bare/best");
  auto report = [&](const std::string& name, bool deep, const PageRequest& req) {
    const auto first = query_asset_page(conn, req);
    if (!first) die(first.error());
    PageRequest r = req;
    if (deep) r.cursor = deep_cursor(conn, req, first->total);
    const auto plan = plan_asset_page(conn, r);
    if (!plan) die(plan.error());
    const std::string best_ids = best_ids_sql(*plan);
    const std::string best_rows = best_rows_sql(*plan, best_ids);
    // A random order is computed from the ids alone, so every id of the view is read once: the
    // best form reads them, from an index alone, before the page's rows (the plan names the
    // page's ids it found so).
    const Listing view = build_listing(r);
    const std::string view_ids = plan->listing.key == SortKey::Random ? view.query.render_ids() : "";
    std::vector<double> command_ms, bare_ms, best_ms, ids_ms;
    for (int i = 0; i < reps; ++i) {
      command_ms.push_back(time_ms([&] {
        if (auto p = query_asset_page(conn, r); !p) die(p.error());
      }));
      bare_ms.push_back(time_ms([&] {
        step_all(conn, plan->count_sql, plan->count_values);
        step_all(conn, plan->page_sql, plan->page_values, true);
      }));
      best_ms.push_back(time_ms([&] {
        step_all(conn, plan->count_sql, plan->count_values);
        if (!view_ids.empty()) step_all(conn, view_ids, view.query.values());
        step_all(conn, best_rows, plan->page_values, true, kPreviewColumn);
      }));
      ids_ms.push_back(time_ms([&] {
        step_all(conn, plan->count_sql, plan->count_values);
        if (!view_ids.empty()) step_all(conn, view_ids, view.query.values());
        step_all(conn, best_ids, plan->page_values);
      }));
    }
    const Stats c = stats_of(command_ms);
    const double bare = stats_of(bare_ms).p50, best = stats_of(best_ms).p50;
    std::fprintf(report_out, "%-24s %5s %8u | %8.2f %8.2f | %8.2f | %8.2f %8.2f | %5.2fx%s %8.2fx\n", name.c_str(),
                 deep ? "90%" : "first", first->total, c.p50, c.p95, bare, best, stats_of(ids_ms).p50, c.p50 / best,
                 c.p50 / best > 1.5 && !(r.filter && r.filter->search) ? "!" : " ", bare / best);
    if (r.filter && r.filter->search) {
      // The same page by each plan, forced.
      std::vector<double> walk_ms, join_ms;
      for (int i = 0; i < reps; ++i) {
        walk_ms.push_back(time_ms([&] {
          if (auto p = query_asset_page(conn, r, SearchPlan::Walk); !p) die(p.error());
        }));
        join_ms.push_back(time_ms([&] {
          if (auto p = query_asset_page(conn, r, SearchPlan::Join); !p) die(p.error());
        }));
      }
      std::fprintf(report_out, "    plans: walk %.2f ms, join %.2f ms; chosen: %s\n", stats_of(walk_ms).p50,
                   stats_of(join_ms).p50, plan->walked ? "walk" : "join");
    }
    if (print_sql)
      std::fprintf(report_out, "    count: %s\n    page:  %s\n    best:  %s\n%s%s", plan->count_sql.c_str(),
                   plan->page_sql.c_str(), best_rows.c_str(), plan->walked ? "    walk:  " : "",
                   plan->walked ? (plan->walk_sql + "\n").c_str() : "");
    if (!deep) first_pages[name][assets] = c.p50;
  };
  if (only == "typing") {
    report_typing(conn, lib->dir / "orlix.db", assets, reps, spec);
    return;
  }
  if (only == "view-places") {
    report_view_places(conn, spec, reps);
    return;
  }
  const bool places_only = only == "places";
  // With --only rest, what follows the pages: the id listing, memberships, tags, statistics, the
  // collections view's calls and the trash's pages at 45%.
  const bool rest_only = only == "rest";
  for (const auto& s : scenarios)
    if (!places_only && !rest_only && (!only || s.name == *only)) report(s.name, s.deep, request(s.request));
  if (only && !places_only && !rest_only) return;
  if (!rest_only) {
    if (!places_only) report_typing(conn, lib->dir / "orlix.db", assets, reps, spec);

    std::fprintf(report_out, "\n%-24s %6s %8s | %8s %8s | %8s %8s | %6s %s\n", "page at a place", "place", "offset",
                 "command", "p95", "best", "ids", "ratio", "form");
    for (const auto& s : scenarios) {
      if (s.deep || s.name == "search ~0.1% (3 words)" || s.name == "one type, mtime desc") continue;
      report_places(conn, s.name, request(s.request), reps);
    }
    report_view_places(conn, spec, reps);
    report_rss(lib->dir / "orlix.db", assets);
    if (places_only) return;

    // The same first page with the pictures' folder gone: every preview is looked for in vain.
    const fs::path moved = spec.preview_dir.string() + ".away";
    fs::rename(spec.preview_dir, moved);
    report("name, previews missing", false, request(sort("name", "asc")));
    fs::rename(moved, spec.preview_dir);

    // A catch-up page as the grid asks for it when scrolled far (10,000 assets past a cursor),
    // in the three steps of its answer: the rows, the JSON value, the text the door sends.
    {
      const PageRequest first = request(Json{{"limit", 10000}});
      const auto head = query_asset_page(conn, first);
      if (!head) die(head.error());
      PageRequest next = first;
      next.cursor = head->cursor_next;
      std::vector<double> rows_ms, value_ms, text_ms, dump_ms;
      std::size_t bytes = 0;
      for (int i = 0; i < std::max(3, reps / 2); ++i) {
        std::optional<AssetPage> page;
        rows_ms.push_back(time_ms([&] {
          auto r = query_asset_page(conn, next);
          if (!r) die(r.error());
          page = std::move(*r);
        }));
        Json answer;
        value_ms.push_back(time_ms([&] {
          answer = Json::object();
          answer["ok"] = encode(*page);
        }));
        text_ms.push_back(time_ms([&] { bytes = json_text(answer).size(); }));
        dump_ms.push_back(time_ms([&] { (void)answer.dump(-1, ' ', false, Json::error_handler_t::replace); }));
      }
      std::fprintf(report_out,
                   "catch-up page of 10,000: rows %.1f ms, value %.1f ms, text %.1f ms (%.1f MB; the JSON library's "
                   "own dump %.1f ms)\n",
                   median(rows_ms), median(value_ms), median(text_ms), static_cast<double>(bytes) / 1e6,
                   median(dump_ms));
    }
  }

  // The id listing of a select-all, per id, against the bare index walk of the same ids.
  std::vector<double> ids_ms, bare_ids_ms, details_ms;
  std::vector<std::int64_t> ids;
  const Listing all = build_listing(request(Json::object()));
  const std::string bare_ids = all.query.render_select("a.id", "500000");
  for (int i = 0; i < std::max(3, reps / 4); ++i) {
    ids_ms.push_back(time_ms([&] {
      auto r = query_page_ids(conn, request(Json::object()));
      if (!r) die(r.error());
      ids = std::move(*r);
    }));
    bare_ids_ms.push_back(time_ms([&] { step_all(conn, bare_ids, all.query.values()); }));
  }
  const std::vector<std::int64_t> thousand(ids.begin(), ids.begin() + std::min<std::size_t>(1000, ids.size()));
  for (int i = 0; i < reps; ++i)
    details_ms.push_back(time_ms([&] {
      if (auto r = load_assets_details(conn, thousand); !r) die(r.error());
    }));
  const double ids_p50 = stats_of(ids_ms).p50;
  id_listing_per_id[assets] = ids_p50 * 1000.0 / static_cast<double>(std::max<std::size_t>(1, ids.size()));
  std::fprintf(report_out, "id listing (%zu ids): %.1f ms (%.3f us per id), bare %.1f ms\n", ids.size(), ids_p50,
               id_listing_per_id[assets], stats_of(bare_ids_ms).p50);
  std::fprintf(report_out, "details of %zu ids: %.1f ms\n", thousand.size(), stats_of(details_ms).p50);

  // Memberships: 50k ids into a collection and out again, against the same inserts inside a
  // transaction that dropped the search index's trigger (rolled back, trigger and all).
  const std::vector<std::int64_t> members(ids.begin(), ids.begin() + std::min<std::size_t>(50000, ids.size()));
  must(conn.exec("INSERT OR IGNORE INTO collections (id, name, order_index, type, is_system, created_at, updated_at) "
                 "VALUES ('bench-members', 'Bench Members', 0, 'user', 0, 0, 0)"));
  std::vector<double> link_ms, unlink_ms, whole_ms, floor_ms, per_row_ms;
  const std::string members_json = Json(members).dump();
  for (int i = 0; i < std::max(3, reps / 5); ++i) {
    link_ms.push_back(time_ms([&] { must(organize::link_assets(conn, "bench-members", members, 1)); }));
    unlink_ms.push_back(time_ms([&] { must(organize::unlink_assets(conn, "bench-members", members)); }));
    // The same set-wise change in one transaction, without its parts.
    const organize::MembershipStep add{organize::MembershipStep::Kind::Add, "bench-members"};
    whole_ms.push_back(time_ms([&] {
      must(organize::change_memberships(conn, members, std::span(&add, 1), 1, {},
                                        {.one_transaction_up_to = members.size()}));
    }));
    must(organize::unlink_assets(conn, "bench-members", members));
    // The same inserts, rolled back: with the trigger rewriting the search row per link, then
    // without the trigger.
    for (auto [begin, times] : {std::pair{"BEGIN IMMEDIATE", &per_row_ms},
                                std::pair{"BEGIN IMMEDIATE; DROP TRIGGER asset_collections_ai", &floor_ms}}) {
      must(conn.exec(begin));
      times->push_back(time_ms([&] {
        step_all(conn,
                 "INSERT INTO asset_collections (asset_id, collection_id, added_at) SELECT value, 'bench-members', 1 "
                 "FROM json_each(?) WHERE true ON CONFLICT(asset_id, collection_id) DO NOTHING",
                 {SqlValue(members_json)});
      }));
      must(conn.exec("ROLLBACK"));
    }
  }
  const double link = median(link_ms), floor = median(floor_ms);
  std::fprintf(report_out,
               "membership of %zu ids: link %.1f ms, unlink %.1f ms, inserts without the index trigger %.1f ms: %.2fx "
               "(inserts with the per-link rewrite %.1f ms: %.2fx; the link in one transaction %.1f ms: %.2fx)\n",
               members.size(), link, median(unlink_ms), floor, link / floor, median(per_row_ms),
               median(per_row_ms) / floor, median(whole_ms), median(whole_ms) / floor);

  // The tag listing against the index-only count of every tag's links.
  std::vector<double> tags_ms, tag_counts_ms;
  for (int i = 0; i < std::max(3, reps / 4); ++i) {
    tags_ms.push_back(time_ms([&] { must(organize::list_tags(conn, false)); }));
    tag_counts_ms.push_back(
        time_ms([&] { step_all(conn, "SELECT tag_id, COUNT(*) FROM asset_tags GROUP BY tag_id", {}); }));
  }
  std::fprintf(report_out, "tag listing: %.1f ms, index-only counts %.1f ms: %.2fx\n", median(tags_ms),
               median(tag_counts_ms), median(tags_ms) / median(tag_counts_ms));

  // The statistics of the whole library against the index-only counts of assets and links.
  // The root view as a user meets it: with the size total kept since the last change, and
  // right after a change (the total dropped, so the packages are summed again).
  std::vector<double> root_ms, root_changed_ms, root_counts_ms, every_row_ms, package_index_ms, link_counts_ms,
      grouped_size_ms;
  must(compute_collection_stats(conn, {"root"}, std::nullopt));
  for (int i = 0; i < 3; ++i) {
    root_ms.push_back(time_ms([&] { must(compute_collection_stats(conn, {"root"}, std::nullopt)); }));
    must(conn.exec("DELETE FROM library_size_total"));
    root_changed_ms.push_back(time_ms([&] { must(compute_collection_stats(conn, {"root"}, std::nullopt)); }));
    must(conn.exec("DELETE FROM library_size_total"));
    package_index_ms.push_back(time_ms([&] { must(db::library_unique_size(conn)); }));
    // The de-duplicated size as it was read before the package index: every asset's row.
    every_row_ms.push_back(time_ms([&] {
      must(calculate_unique_size(conn,
                                 "SELECT source_rel_path, size_bytes, dependency_sizes_json FROM assets WHERE id IN "
                                 "(SELECT a.id FROM assets a WHERE NOT EXISTS (SELECT 1 FROM asset_collections ac_t "
                                 "WHERE ac_t.asset_id = a.id AND ac_t.collection_id = 'system:trash'))",
                                 {}));
    }));
    // The size's own best form: the package index grouped by key in one statement, each key's
    // lowest asset id giving its size.
    grouped_size_ms.push_back(time_ms([&] {
      step_all(conn,
               "SELECT SUM(kilobytes) FROM (SELECT MIN(asset_id), kilobytes FROM asset_content_sizes WHERE in_trash = "
               "0 GROUP BY content_key)",
               {});
    }));
    root_counts_ms.push_back(time_ms([&] {
      step_all(conn, "SELECT COALESCE(SUM(assets - trashed), 0) FROM asset_type_counts", {});
      step_all(conn, "SELECT COUNT(DISTINCT tag_id) FROM asset_tags", {});
      step_all(conn, "SELECT COUNT(DISTINCT collection_id) FROM asset_collections", {});
    }));
    // The two distinct counts outside the trash as they were read before the tag and collection
    // counts: over every link, each asked of its asset's flag.
    link_counts_ms.push_back(time_ms([&] {
      step_all(conn,
               "SELECT COUNT(DISTINCT at.tag_id) FROM asset_tags at JOIN assets a ON a.id = at.asset_id WHERE "
               "a.in_trash = 0",
               {});
      step_all(conn,
               "SELECT COUNT(DISTINCT ac.collection_id) FROM asset_collections ac JOIN assets a ON a.id = "
               "ac.asset_id WHERE a.in_trash = 0",
               {});
    }));
  }
  // The three calls behind the collections view, each answered from kept counts.
  {
    std::vector<double> list_ms, stats_ms, stamp_ms;
    for (int i = 0; i < std::max(3, reps / 3); ++i) {
      list_ms.push_back(time_ms([&] { must(organize::list_all_collections(conn)); }));
      stats_ms.push_back(time_ms([&] { must(db::collect_db_stats(conn)); }));
      stamp_ms.push_back(time_ms([&] { must(organize::collections_data_version(conn)); }));
    }
    first_pages["list_collections"][assets] = median(list_ms);
    first_pages["get_db_stats"][assets] = median(stats_ms);
    first_pages["get_collections_data_version"][assets] = median(stamp_ms);
    std::fprintf(report_out,
                 "collections view: list_collections %.2f ms, get_db_stats %.2f ms, "
                 "get_collections_data_version %.2f ms\n",
                 median(list_ms), median(stats_ms), median(stamp_ms));
  }

  std::fprintf(report_out,
               "statistics, root view: %.1f ms, index-only counts %.1f ms: %.2fx; right after a change %.1f ms: %.2fx, "
               "against the counts and the size grouped in one statement (%.1f ms): %.2fx (its size summed from the "
               "package index %.1f ms, from every row %.1f ms; tags and related collections over every link %.1f ms)\n",
               median(root_ms), median(root_counts_ms), median(root_ms) / median(root_counts_ms),
               median(root_changed_ms), median(root_changed_ms) / median(root_counts_ms), median(grouped_size_ms),
               median(root_changed_ms) / (median(root_counts_ms) + median(grouped_size_ms)), median(package_index_ms),
               median(every_row_ms), median(link_counts_ms));

  // The trash's first pages again with 45% of the library in it: assets spread over the library
  // linked there, their flags set (and the trash's stamp with them) and the per-type counts taken
  // afresh, bare, with the triggers dropped, in a transaction rolled back after.
  must(conn.exec("BEGIN IMMEDIATE"));
  {
    std::vector<std::string> triggers;
    {
      auto st = must(conn.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger'"));
      for (const db::Statement& row : db::sql::Rows(st)) triggers.push_back(row.column_text(0));
    }
    for (const auto& name : triggers) must(conn.exec("DROP TRIGGER " + name));
  }
  must(
      conn.exec("CREATE TEMP TABLE bench_trash45 AS SELECT id FROM assets WHERE in_trash = 0 AND id % 20 < 9 LIMIT "
                "(SELECT COUNT(*) * 45 / 100 FROM assets) - (SELECT COALESCE(SUM(trashed), 0) FROM asset_type_counts); "
                "INSERT INTO asset_collections (asset_id, collection_id, added_at) SELECT id, 'system:trash', 1 FROM "
                "temp.bench_trash45; UPDATE assets SET in_trash = 1 WHERE id IN (SELECT id FROM temp.bench_trash45); " +
                std::string(db::schema::kTrashStampNew) +
                "; "
                "DELETE FROM asset_type_counts; INSERT INTO asset_type_counts (asset_type, assets, trashed) " +
                std::string(db::schema::kAssetTypeCountsTruth)));
  for (const auto& [field, dir] : kTrashOrders)
    report(fmt::format("trash 45%, {} {}", field, dir), false, request(trash_sorted(field, dir)));
  must(conn.exec("ROLLBACK; DROP TABLE IF EXISTS temp.bench_trash45"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--rss") {
    // The library's own lines would mix with the figures.
    test::QuietStdout quiet;
    FILE* out = fdopen(dup(quiet.original_fd()), "w");
    const int rc = probe_rss(argv[2], out);
    std::fclose(out);
    return rc;
  }
  std::vector<std::int64_t> sizes;
  int reps = 15;
  std::optional<fs::path> cache;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc)
      reps = std::atoi(argv[++i]);
    else if (arg == "--cache" && i + 1 < argc)
      cache = fs::path(argv[++i]);
    else if (arg == "--sql")
      print_sql = true;
    else if (arg == "--only" && i + 1 < argc)
      only = argv[++i];
    else
      sizes.push_back(std::atoll(argv[i]));
  }
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  // The library's own lines (migrations, missing previews) would drown the table.
  test::QuietStdout quiet;
  report_out = fdopen(dup(quiet.original_fd()), "w");
  setvbuf(report_out, nullptr, _IOLBF, 0);
  for (auto n : sizes) run_size(n, reps, cache);

  std::sort(sizes.begin(), sizes.end());
  if (sizes.size() >= 2 && !only) {
    const std::int64_t small = sizes.front(), large = sizes.back();
    std::fprintf(report_out, "\n== scale: first page at %lld against %lld (goal at most 3x)\n",
                 static_cast<long long>(large), static_cast<long long>(small));
    std::vector<std::string> names = {"default", "name", "one type", "trash", "search ~90% (1 word)"};
    for (const auto& [field, dir] : kTrashOrders) {
      names.push_back(fmt::format("trash, {} {}", field, dir));
      names.push_back(fmt::format("trash 45%, {} {}", field, dir));
    }
    for (const char* call : {"list_collections", "get_db_stats", "get_collections_data_version"}) names.push_back(call);
    for (const auto& name : names) {
      if (!first_pages[name].contains(large) || !first_pages[name].contains(small)) continue;
      const double ratio = first_pages[name][large] / first_pages[name][small];
      std::fprintf(report_out, "%-28s %8.2f ms -> %8.2f ms: %5.2fx%s\n", name.c_str(), first_pages[name][small],
                   first_pages[name][large], ratio, ratio > 3 ? " !" : "");
    }
    const double ratio = id_listing_per_id[large] / id_listing_per_id[small];
    std::fprintf(report_out, "%-24s %8.3f us -> %8.3f us: %5.2fx%s\n", "id listing per id", id_listing_per_id[small],
                 id_listing_per_id[large], ratio, ratio > 3 ? " !" : "");
  }
  if (const std::int64_t small = sizes.front(), large = sizes.back(); small != large && !typing.empty()) {
    std::fprintf(report_out,
                 "\n== search typing through the door at %lld against %lld (goals: a broad keystroke at %lld within "
                 "250 ms, a narrow one at most 3x its time at %lld)\n",
                 static_cast<long long>(large), static_cast<long long>(small), static_cast<long long>(large),
                 static_cast<long long>(small));
    for (const Keystroke& k : keystrokes) {
      auto& by_size = typing[k.text];
      if (!by_size.contains(small) || !by_size.contains(large)) continue;
      const auto [small_ms, small_walked] = by_size[small];
      const auto [large_ms, large_walked] = by_size[large];
      const double ratio = large_ms / small_ms;
      const bool met = k.broad ? large_ms <= 250 : ratio <= 3;
      std::fprintf(report_out, "%-10s %-6s %8.2f ms (%s) -> %8.2f ms (%s): %5.2fx, goal %s: %s\n",
                   fmt::format("\"{}\"", k.text).c_str(), k.broad ? "broad" : "narrow", small_ms,
                   small_walked ? "walk" : "join", large_ms, large_walked ? "walk" : "join", ratio,
                   k.broad ? "<= 250 ms" : "<= 3x", met ? "met" : "missed !");
    }
  }
  if (const std::int64_t small = sizes.front(), large = sizes.back();
      small != large && rss_by_size.contains(large) && rss_by_size.contains(small)) {
    const double rss = static_cast<double>(rss_by_size[large].first) / static_cast<double>(rss_by_size[small].first);
    std::fprintf(report_out, "%-24s %8.1f MB -> %8.1f MB: %5.2fx%s (goal at most 2x)\n", "memory after the places",
                 rss_by_size[small].first / 1024.0, rss_by_size[large].first / 1024.0, rss, rss > 2 ? " !" : "");
  }
  std::fclose(report_out);
  return 0;
}
