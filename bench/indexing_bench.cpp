// The asset pass over one generated project of 100,000 assets (and 10,000): cold, unchanged,
// 1% of records touched, 1% late previews, 10% of the asset folders removed. Each scenario runs
// in a child process so that its peak memory is its own.
//
// Beside each cold pass, in the same round, a bare floor on the same files: the folders listed
// once; every record read whole by the pass's own reader on as many threads as the pass reads
// with; then the rows the pass wrote (project, collections, tags, assets, their links and
// package rows) inserted by prepared statements into a fresh library of the same schema and
// indexes, in transactions of the pass's size, with every row trigger set aside and its work
// done set-wise (the counters in one statement each and the search rows in one statement per
// batch of the pass's size), the indexes a first pass builds after its rows built after them
// too, one statement each, and the log folded once at its end. The floor leaves out what only the
// pass needs: a stat of each record for its modification time, the pictures beside it, the
// first reading that checks every record before anything is written, the stored rows read and
// the project registered, the keep-alive, and the waiting writers let in at each batch's end.
// The goal: the cold pass, its pauses between transactions excluded (they are there for other
// writers), within 1.3 times the floor at each size; each round prints both with the load.
//
// Also the cost per asset at the largest size against the smallest (goal: at most 1.1 times),
// and with --crowded the cold pass over 2,000 and 20,000 records sharing one folder (goal: at
// most 1.5 times the time per record).
//
//   bench_indexing [--assets N ...] [--dir DIR] [--repeat N] [--crowded]   (the cold pass and the floor: best of N)
//   bench_indexing --cold-only ...   (the cold passes alone, each run's figures)
//   bench_indexing --earlier-pass PROGRAM ...   (another build's cold pass too, beside the same floor)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "temp_env.hpp"
#include "db/connection_setup.hpp"
#include "db/migrations.hpp"
#include "db/pending_indexes.hpp"
#include "db/connection.hpp"
#include "db/fts.hpp"
#include "db/system_ids.hpp"
#include "db/statement.hpp"
#include "db/transaction.hpp"
#include "indexer/asset_indexer.hpp"
#include "indexer/derived_values.hpp"
#include "indexer/orlix_asset.hpp"
#include "registry/registration.hpp"
#include "sample_exports.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orlix;
using Clock = std::chrono::steady_clock;

// The page cache the asset pass gives its connection while it runs, in KiB.
constexpr int kPassCacheKib = 64 * 1024;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time this process has used: beside the wall time, a measure that other work on
// a busy machine does not stretch.
double cpu_ms_now() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A floor's half: its wall and processor time.
struct Timed {
  double wall_ms = 0, cpu_ms = 0;
};

std::uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

struct Measure {
  double wall_ms = 0;
  double pause_ms = 0;
  double peak_rss_mb = 0;
  double cpu_ms = 0;
  std::uintmax_t wal_bytes = 0;
  std::uintmax_t library_bytes = 0;
  std::string note;
};

// Runs `work` in a child process; its answer (a line of text) and the child's peak memory.
struct ChildRun {
  std::string answer;
  double peak_rss_mb = 0;
  double cpu_ms = 0;
};

template <class Work>
ChildRun in_child(Work&& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // A child that starts a program of its own tells it where the answer goes.
    setenv("ORLIX_BENCH_ANSWER_FD", std::to_string(pipe_fds[1]).c_str(), 1);
    std::string answer;
    int code = 0;
    try {
      test::QuietStdout quiet;
      (void)!std::freopen("/dev/null", "w", stderr);  // a child left unquiet still answers
      answer = work();
    } catch (const std::exception& e) {
      answer = std::string("error: ") + e.what();
      code = 1;
    }
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::close(pipe_fds[1]);
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  const std::string answer = bench::read_to_end(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed: " + answer);
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return {answer, static_cast<double>(usage.ru_maxrss) / 1024.0, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

db::Connection open_library(const fs::path& file) {
  auto conn = db::Connection::open(file);
  if (!conn) throw std::runtime_error(conn.error());
  if (auto r = conn->exec("PRAGMA journal_mode = WAL"); !r) throw std::runtime_error(r.error());
  if (auto r = db::init_pooled_connection(*conn); !r) throw std::runtime_error(r.error());
  return std::move(*conn);
}

void migrate(const fs::path& file) {
  fs::create_directories(file.parent_path());
  auto conn = db::Connection::open(file);
  if (!conn) throw std::runtime_error(conn.error());
  if (auto r = conn->exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"); !r)
    throw std::runtime_error(r.error());
  test::QuietStdout quiet;
  if (auto r = db::run_migrations(*conn, {}); !r) throw std::runtime_error(r.error());
}

// One pass, as the child process `--pass-child` runs it: its answer line.
std::string pass_in_this_process(const fs::path& library, const fs::path& uproject) {
  db::Connection conn = open_library(library);
  double paused = 0;
  indexer::PassOptions options{.keep_alive = {}, .pause = [&](std::chrono::milliseconds ms) {
                                 const auto start = Clock::now();
                                 std::this_thread::sleep_for(ms);
                                 paused += ms_since(start);
                               }};
  const auto start = Clock::now();
  const double cpu_start = cpu_ms_now();
  auto r = indexer::index_project_assets(conn, uproject.string(), uproject.stem().string(), "5.3", {},
                                         registry::link_data_folder_of(uproject.string()).value(), options);
  const double wall = ms_since(start);
  const double cpu = cpu_ms_now() - cpu_start;
  if (!r) throw std::runtime_error(r.error());
  // This process's own high-water mark (the child's resource figures would count the parent's
  // pages it was forked with).
  double peak_mb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) peak_mb = std::stod(line.substr(6)) / 1024.0;
  return fmt::format("{} {} {} {} {}/{}/{}/{} errors {}", wall, paused, peak_mb, cpu, r->skipped, r->updated,
                     r->inserted, r->deleted, r->errors.size());
}

// One pass in a fresh process of its own, so that its peak memory is the pass's alone.
// With `program`, that build of this benchmark runs the pass (an earlier one, to compare).
Measure run_pass(const fs::path& library, const sample::GeneratedProject& project, const fs::path& program = {}) {
  auto run = in_child([&]() -> std::string {
    const std::string self = program.empty() ? fs::read_symlink("/proc/self/exe").string() : program.string();
    std::fflush(stdout);
    (void)!std::freopen("/dev/null", "w", stderr);  // a child left unquiet still answers
    ::execl(self.c_str(), self.c_str(), "--pass-child", library.c_str(), project.uproject.c_str(), nullptr);
    throw std::runtime_error("cannot start " + self);
  });
  Measure m;
  std::istringstream in(run.answer);
  in >> m.wall_ms >> m.pause_ms >> m.peak_rss_mb >> m.cpu_ms;
  std::getline(in, m.note);
  m.wal_bytes = size_or_zero(library.string() + "-wal");
  m.library_bytes = size_or_zero(library);
  return m;
}

std::vector<fs::path> records_below(const fs::path& link_data) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(link_data))
    if (e.path().extension() == ".json" && e.path().filename() != "orlix_id.json") files.push_back(e.path());
  return files;
}

// The bare floor's first half: the folders listed once, then every record read whole by the
// pass's own reader on as many threads as the pass reads with. Left out: the modification
// times (one stat per file), the pictures beside each record and the pass's first reading,
// which checks every record before anything is written.
struct ParseFloor {
  Timed listing, parse;
};
ParseFloor parse_floor_ms(const fs::path& link_data) {
  auto run = in_child([&] {
    const auto listed = Clock::now();
    const double cpu_listed = cpu_ms_now();
    const auto files = records_below(link_data);
    const double listing_ms = ms_since(listed), listing_cpu = cpu_ms_now() - cpu_listed;
    const auto start = Clock::now();
    const double cpu_start = cpu_ms_now();
    std::atomic<std::size_t> next{0}, parsed{0};
    {
      std::vector<std::jthread> readers;
      for (std::size_t t = 0; t < indexer::reading_threads(); ++t)
        readers.emplace_back([&] {
          for (std::size_t i = next++; i < files.size(); i = next++)
            if (indexer::read_exporter_json(files[i].string())) ++parsed;
        });
    }
    return fmt::format("{} {} {} {} {}", ms_since(start), cpu_ms_now() - cpu_start, listing_ms, listing_cpu,
                       parsed.load());
  });
  ParseFloor t;
  std::istringstream(run.answer) >> t.parse.wall_ms >> t.parse.cpu_ms >> t.listing.wall_ms >> t.listing.cpu_ms;
  return t;
}

// Every row of a table as stored, in the order of `order`.
struct TableRows {
  std::string name;
  std::vector<db::ColumnType> types;
  std::vector<std::vector<std::optional<std::string>>> rows;
};
TableRows read_table(db::Connection& from, const std::string& name, const std::string& order) {
  auto st = from.prepare(fmt::format("SELECT * FROM {} ORDER BY {}", name, order));
  if (!st) throw std::runtime_error(st.error());
  TableRows t{name, {}, {}};
  while (true) {
    auto more = st->step();
    if (!more) throw std::runtime_error(more.error());
    if (!*more) break;
    std::vector<std::optional<std::string>> row;
    if (t.types.empty())
      for (int c = 0; c < st->column_count(); ++c) t.types.push_back(st->column_type(c));
    for (int c = 0; c < st->column_count(); ++c) {
      if (st->column_is_null(c))
        row.push_back(std::nullopt);
      else
        row.push_back(st->column_text(c));
      // A column's type as its first non-null value has it.
      if (t.types[static_cast<std::size_t>(c)] == db::ColumnType::Null)
        t.types[static_cast<std::size_t>(c)] = st->column_type(c);
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

// Inserts rows [from, to) of `t` by one prepared statement.
void insert_rows(db::Connection& into, const TableRows& t, std::size_t from, std::size_t to) {
  if (from >= to) return;
  const std::size_t columns = t.rows.front().size();
  std::string sql = "INSERT INTO " + t.name + " VALUES (";
  for (std::size_t c = 0; c < columns; ++c) sql += c == 0 ? "?" : ",?";
  sql += ")";
  auto st = into.prepare(sql);
  if (!st) throw std::runtime_error(st.error() + " in " + sql);
  for (std::size_t r = from; r < to; ++r) {
    const auto& row = t.rows[r];
    for (std::size_t c = 0; c < columns; ++c) {
      const int index = static_cast<int>(c + 1);
      if (!row[c])
        st->bind(index, nullptr);
      else if (t.types[c] == db::ColumnType::Integer)
        st->bind(index, static_cast<std::int64_t>(std::stoll(*row[c])));
      else if (t.types[c] == db::ColumnType::Real)
        st->bind(index, std::stod(*row[c]));
      else
        st->bind(index, std::string_view(*row[c]));
    }
    if (auto r2 = st->run(); !r2) throw std::runtime_error(r2.error() + " in " + t.name);
    st->reset();
  }
}

void exec_or_throw(db::Connection& conn, std::string_view sql) {
  if (auto r = conn.exec(sql); !r) throw std::runtime_error(r.error() + " in " + std::string(sql));
}

// A text of every row of the counters, the search rows' count and the links' total: the floor
// must leave the library as the pass left it.
std::string counters_of(db::Connection& conn) {
  std::string text;
  for (
      const char* sql :
      {"SELECT group_concat(asset_type || ':' || assets || ':' || trashed, ',') FROM (SELECT * FROM asset_type_counts "
       "ORDER BY 1)",
       "SELECT group_concat(collection_id || ':' || asset_type || ':' || assets || ':' || trashed, ',') FROM (SELECT * "
       "FROM collection_type_counts WHERE assets <> 0 ORDER BY 1, 2)",
       "SELECT group_concat(asset_type || ':' || assets || ':' || trashed, ',') FROM (SELECT * FROM filed_type_counts "
       "WHERE assets <> 0 ORDER BY 1)",
       "SELECT group_concat(tag_id || ':' || assets || ':' || trashed, ',') FROM (SELECT * FROM tag_asset_counts WHERE "
       "assets <> 0 ORDER BY 1)",
       "SELECT links FROM membership_total", "SELECT COUNT(*) FROM assets_fts",
       "SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH 'collections:sample OR tags:a*'"}) {
    auto st = conn.prepare(sql);
    if (!st) throw std::runtime_error(st.error());
    auto row = st->step();
    if (!row) throw std::runtime_error(row.error());
    text += (*row && !st->column_is_null(0) ? st->column_text(0) : std::string("-")) + "\n";
  }
  return text;
}

// The bare floor's second half: the rows the cold pass wrote (projects, collections, tags,
// assets, their links and package sizes) inserted by prepared statements into a fresh library
// of the same schema and indexes, in transactions of as many assets as the pass's, each
// transaction with the row triggers of those tables set aside and their work done set-wise:
// the counters in one statement each and the search rows in one statement per batch of the
// pass's size, as the pass writes them; the indexes a first pass builds after its rows are set
// aside in the first transaction and built after the last, as the pass builds them. The log is
// folded back into the library once, at the end.
Timed insert_floor_ms(const fs::path& source, const fs::path& fresh) {
  migrate(fresh);
  auto run = in_child([&] {
    db::Connection from = open_library(source);
    db::Connection into = open_library(fresh);
    // The log is folded once, at the end: every page is written to the log and to the library
    // once, and the library file is flushed once.
    if (auto r = into.exec(fmt::format("PRAGMA cache_size = -{}; PRAGMA wal_autocheckpoint = 0", kPassCacheKib)); !r)
      throw std::runtime_error(r.error());
    // Read first, so that only the writing is timed.
    const TableRows projects = read_table(from, "projects", "id");
    const TableRows collections = read_table(from, "collections", "rowid");
    const TableRows tags = read_table(from, "tags", "id");
    const TableRows assets = read_table(from, "assets", "id");
    const TableRows memberships = read_table(from, "asset_collections", "asset_id, rowid");
    const TableRows links = read_table(from, "asset_tags", "asset_id, rowid");
    const TableRows packages = read_table(from, "asset_content_sizes", "asset_id, content_key");
    const std::string expected = counters_of(from);
    exec_or_throw(into, "DELETE FROM collections");
    // The triggers of every table written, set aside inside each transaction.
    std::vector<std::pair<std::string, std::string>> triggers;
    {
      auto st = into.prepare(
          "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name IN ('projects', 'collections', "
          "'tags', 'assets', 'asset_collections', 'asset_tags', 'asset_content_sizes', 'content_sizes_stale')");
      if (!st) throw std::runtime_error(st.error());
      while (true) {
        auto more = st->step();
        if (!more) throw std::runtime_error(more.error());
        if (!*more) break;
        triggers.emplace_back(st->column_text(0), st->column_text(1));
      }
    }
    // Each link table's first row of an asset id at or past `id`, walking forward.
    auto first_at = [](const TableRows& t, std::size_t from_row, std::int64_t id) {
      while (from_row < t.rows.size() && std::stoll(*t.rows[from_row][0]) < id) ++from_row;
      return from_row;
    };
    const std::string ids_between = "BETWEEN ?1 AND ?2";
    const std::string counters[] = {
        "INSERT INTO asset_type_counts (asset_type, assets, trashed) SELECT asset_type, COUNT(*), SUM(in_trash) FROM "
        "assets WHERE id " +
            ids_between +
            " GROUP BY asset_type ON CONFLICT(asset_type) DO UPDATE SET assets = assets "
            "+ excluded.assets, trashed = trashed + excluded.trashed",
        "INSERT INTO collection_type_counts (collection_id, asset_type, assets, trashed) SELECT ac.collection_id, "
        "a.asset_type, COUNT(*), SUM(a.in_trash) FROM asset_collections ac CROSS JOIN assets a ON a.id = ac.asset_id "
        "WHERE ac.asset_id " +
            ids_between +
            " AND ac.collection_id <> " ORLIX_TRASH_ID_SQL " GROUP BY 1, 2 ON "
            "CONFLICT(collection_id, asset_type) DO UPDATE SET assets = assets + excluded.assets, trashed = trashed + "
            "excluded.trashed",
        "INSERT INTO filed_type_counts (asset_type, assets, trashed) SELECT a.asset_type, COUNT(*), SUM(a.in_trash) "
        "FROM assets a WHERE a.id " +
            ids_between +
            " AND " ORLIX_FILED_LINK(
                "a.id") " GROUP BY 1 ON "
                        "CONFLICT(asset_type) DO UPDATE SET assets = assets + excluded.assets, trashed = trashed + excluded.trashed",
        "INSERT INTO tag_asset_counts (tag_id, assets, trashed) SELECT t.tag_id, COUNT(*), SUM(a.in_trash) FROM "
        "asset_tags t CROSS JOIN assets a ON a.id = t.asset_id WHERE t.asset_id " +
            ids_between +
            " GROUP BY 1 ON "
            "CONFLICT(tag_id) DO UPDATE SET assets = assets + excluded.assets, trashed = trashed + excluded.trashed",
        "UPDATE membership_total SET links = links + (SELECT COUNT(*) FROM asset_collections WHERE asset_id " +
            ids_between + ")",
        "DELETE FROM library_size_total",
    };
    const std::string search_rows = std::string(db::fts::kPopulate) +
                                    " WHERE a.id IN (SELECT value FROM json_each(?1))";

    const auto start = Clock::now();
    const double cpu_start = cpu_ms_now();
    std::size_t m = 0, l = 0, p = 0;
    for (std::size_t at = 0; at < assets.rows.size() || at == 0;) {
      const std::size_t end = std::min(assets.rows.size(), at + indexer::kPassAssetsPerTransaction);
      exec_or_throw(into, "BEGIN IMMEDIATE");
      for (const auto& [name, sql] : triggers) exec_or_throw(into, "DROP TRIGGER " + name);
      if (at == 0) {
        if (auto r = db::set_indexes_aside(into); !r) throw std::runtime_error(r.error());
        insert_rows(into, projects, 0, projects.rows.size());
        insert_rows(into, collections, 0, collections.rows.size());
        insert_rows(into, tags, 0, tags.rows.size());
      }
      for (std::size_t batch = at; batch < end; batch += indexer::kPassBatchSize) {
        const std::size_t batch_end = std::min(end, batch + indexer::kPassBatchSize);
        const std::int64_t lo = std::stoll(*assets.rows[batch][0]);
        const std::int64_t hi = std::stoll(*assets.rows[batch_end - 1][0]);
        insert_rows(into, assets, batch, batch_end);
        const std::size_t m_end = first_at(memberships, m, hi + 1), l_end = first_at(links, l, hi + 1),
                          p_end = first_at(packages, p, hi + 1);
        insert_rows(into, memberships, m, m_end);
        insert_rows(into, links, l, l_end);
        insert_rows(into, packages, p, p_end);
        m = m_end, l = l_end, p = p_end;
        std::string ids = "[";
        for (std::size_t i = batch; i < batch_end; ++i) ids += (i == batch ? "" : ",") + *assets.rows[i][0];
        ids += "]";
        auto st = into.prepare(search_rows);
        if (!st) throw std::runtime_error(st.error());
        if (auto r = st->bind(1, std::string_view(ids)).run(); !r) throw std::runtime_error(r.error());
        for (const auto& sql : counters) {
          auto counter = into.prepare(sql);
          if (!counter) throw std::runtime_error(counter.error() + " in " + sql);
          if (sql.find("?1") != std::string::npos) counter->bind(1, lo).bind(2, hi);
          if (auto r = counter->run(); !r) throw std::runtime_error(r.error() + " in " + sql);
        }
      }
      for (const auto& [name, sql] : triggers) exec_or_throw(into, sql);
      exec_or_throw(into, "COMMIT");
      if (end == at) break;
      at = end;
    }
    if (auto r = db::build_pending_indexes(into); !r) throw std::runtime_error(r.error());
    exec_or_throw(into, "PRAGMA wal_checkpoint(PASSIVE)");
    const double wall = ms_since(start), cpu = cpu_ms_now() - cpu_start;
    if (counters_of(into) != expected)
      throw std::runtime_error("the floor's counters or search rows differ from the pass's:\n" + counters_of(into) +
                               "against\n" + expected);
    return fmt::format("{} {}", wall, cpu);
  });
  Timed t;
  std::istringstream(run.answer) >> t.wall_ms >> t.cpu_ms;
  return t;
}

void print_row(const std::string& scenario, const Measure& m) {
  std::cout << fmt::format(
      "| {:<22} | {:>9.0f} | {:>7.0f} | {:>10.0f} | {:>7.0f} | {:>8.1f} | {:>8.1f} | {:>9.1f} | {} |\n", scenario,
      m.wall_ms, m.pause_ms, m.wall_ms - m.pause_ms, m.cpu_ms, m.peak_rss_mb,
      static_cast<double>(m.wal_bytes) / 1048576.0, static_cast<double>(m.library_bytes) / 1048576.0, m.note);
}

// With --cold-only each size runs its cold pass alone: no floor and no later scenario.
bool g_cold_only = false;
// With --earlier-pass PROGRAM, another build of this benchmark runs a cold pass of its own in
// each round too, beside the same floor.
fs::path g_earlier_pass;

constexpr double kColdGoal = 1.3;      // the cold pass without its pauses, against the floor
constexpr double kPerAssetGoal = 1.1;  // per asset at the largest size against the smallest
constexpr double kCrowdedGoal = 1.5;   // per record at 20,000 in one folder against 2,000

// Each goal beside its figure, printed together at the end.
std::vector<std::string> g_goals;
void note_goal(const std::string& what, double figure, double goal) {
  g_goals.push_back(fmt::format("{:<44} {:>5.2f} x  (goal: at most {:.1f} x)  {}  (load {})", what, figure, goal,
                                figure <= goal ? "met" : "missed", bench::load_average()));
}

// Each size's bare floor per asset, in the order of the sizes (none with --cold-only).
std::vector<double> g_floor_per_asset;

Timed run_size(int assets, const fs::path& work, int repeat) {
  const fs::path root = work / fmt::format("exports-{}", assets);
  const fs::path library = work / fmt::format("library-{}", assets) / "orlix.db";
  fs::remove_all(root);
  fs::remove_all(library.parent_path());
  sample::ExportSpec spec;
  spec.assets = assets;
  spec.fan_out = 6;
  spec.depth = 4;
  auto start = Clock::now();
  const auto project = sample::generate_exports(root, spec).front();
  std::cout << fmt::format("\n## {} records ({} distinct assets, {} broken on purpose), generated in {:.1f} s\n\n",
                           project.records.size(), project.distinct_assets, project.malformed.size(),
                           ms_since(start) / 1000);
  migrate(library);

  // The cold pass and the floor, repeated on fresh libraries: the smallest of each counts, as
  // other work on the machine only ever adds time. Each round gives the load beside its figures.
  Measure cold;
  Timed listing, parse, insert;
  for (int r = 0; r < repeat; ++r) {
    if (r > 0) {
      fs::remove_all(library.parent_path());
      migrate(library);
    }
    const std::string load = bench::load_average();
    const Measure m = run_pass(library, project);
    if (r == 0 || m.wall_ms - m.pause_ms < cold.wall_ms - cold.pause_ms) cold = m;
    if (g_cold_only) {
      std::cout << fmt::format("cold pass {}: {:.0f} ms without its pauses, processor {:.0f} ms (load {})\n", r + 1,
                               m.wall_ms - m.pause_ms, m.cpu_ms, load);
      continue;
    }
    const ParseFloor p = parse_floor_ms(project.link_data);
    const fs::path floor_library = work / fmt::format("floor-{}", assets) / "orlix.db";
    fs::remove_all(floor_library.parent_path());
    const Timed i = insert_floor_ms(library, floor_library);
    fs::remove_all(floor_library.parent_path());
    const double round_floor = p.listing.wall_ms + p.parse.wall_ms + i.wall_ms;
    std::cout << fmt::format(
        "round {}: cold pass {:.0f} ms without its pauses ({:.0f} ms with them), floor {:.0f} ms (listing {:.0f} + "
        "parse {:.0f} + writes {:.0f}): {:.2f} x (load {})\n",
        r + 1, m.wall_ms - m.pause_ms, m.wall_ms, round_floor, p.listing.wall_ms, p.parse.wall_ms, i.wall_ms,
        (m.wall_ms - m.pause_ms) / round_floor, load);
    if (!g_earlier_pass.empty()) {
      const fs::path earlier_library = work / fmt::format("earlier-{}", assets) / "orlix.db";
      fs::remove_all(earlier_library.parent_path());
      migrate(earlier_library);
      const Measure e = run_pass(earlier_library, project, g_earlier_pass);
      fs::remove_all(earlier_library.parent_path());
      std::cout << fmt::format("round {}: the earlier build's cold pass {:.0f} ms without its pauses: {:.2f} x ({})\n",
                               r + 1, e.wall_ms - e.pause_ms, (e.wall_ms - e.pause_ms) / round_floor, e.note);
    }
    auto least = [&](Timed& best, const Timed& t) {
      best.wall_ms = r == 0 ? t.wall_ms : std::min(best.wall_ms, t.wall_ms);
      best.cpu_ms = r == 0 ? t.cpu_ms : std::min(best.cpu_ms, t.cpu_ms);
    };
    least(listing, p.listing);
    least(parse, p.parse);
    least(insert, i);
  }

  std::cout
      << "| scenario               |   wall ms | pauses  | w/o pauses |  CPU ms | peak MB  |   WAL MB | library MB | skipped/updated/inserted/deleted |\n"
         "|------------------------|----------:|--------:|-----------:|--------:|---------:|---------:|-----------:|---|\n";
  print_row("cold", cold);
  const double count = static_cast<double>(project.records.size());
  if (g_cold_only) return {(cold.wall_ms - cold.pause_ms) / count, cold.cpu_ms / count};
  print_row("unchanged", run_pass(library, project));

  std::mt19937_64 rng(42);
  auto records = project.records;
  std::shuffle(records.begin(), records.end(), rng);
  const std::size_t one_percent = std::max<std::size_t>(1, records.size() / 100);
  for (std::size_t i = 0; i < one_percent; ++i) {
    struct stat st {};
    ::stat(records[i].c_str(), &st);
    const struct timespec later = {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec};
    const struct timespec times[2] = {later, later};
    ::utimensat(AT_FDCWD, records[i].c_str(), times, 0);
  }
  print_row("1% touched", run_pass(library, project));

  std::size_t late = 0;
  for (const auto& r : records) {
    if (late == one_percent) break;
    if (indexer::find_asset_preview(r.string()) || !indexer::read_exporter_json(r.string(), indexer::Reading::Check))
      continue;
    std::ofstream(r.parent_path() / (r.stem().string() + ".png"), std::ios::binary) << sample::picture_bytes("png", 1);
    ++late;
  }
  print_row(fmt::format("{} late previews", late), run_pass(library, project));

  std::size_t removed = 0;
  for (std::size_t i = 0; i < records.size() / 10; ++i)
    if (fs::remove_all(records[records.size() - 1 - i].parent_path()) > 0) ++removed;
  print_row(fmt::format("{} folders removed", removed), run_pass(library, project));

  const double floor = listing.wall_ms + parse.wall_ms + insert.wall_ms;
  const double floor_cpu = listing.cpu_ms + parse.cpu_ms + insert.cpu_ms;
  const double cold_net = cold.wall_ms - cold.pause_ms;
  std::cout << fmt::format(
      "\nbare floor (best of {}): listing {:.0f} ms + parse on {} threads {:.0f} ms + set-wise writes {:.0f} ms = {:.0f} "
      "ms (processor {:.0f} + {:.0f} + {:.0f} = {:.0f} ms)\n"
      "cold pass without its pauses: {:.0f} ms = {:.2f} x the floor (goal: at most {:.1f} x); pauses {:.0f} ms, with "
      "them {:.2f} x\n"
      "cold pass processor time: {:.0f} ms = {:.2f} x the floor's\n",
      repeat, listing.wall_ms, indexer::reading_threads(), parse.wall_ms, insert.wall_ms, floor, listing.cpu_ms,
      parse.cpu_ms, insert.cpu_ms, floor_cpu, cold_net, cold_net / floor, kColdGoal, cold.pause_ms,
      cold.wall_ms / floor, cold.cpu_ms, cold.cpu_ms / floor_cpu);
  note_goal(fmt::format("cold pass at {} / its bare floor", assets), cold_net / floor, kColdGoal);
  g_floor_per_asset.push_back(floor / count);
  return {cold_net / count, cold.cpu_ms / count};
}

// Every record of a generated project moved into one folder, with a picture for every tenth:
// the cold pass's time per record. A pass that lists the folder once per record grows with the
// square of the count.
Timed crowded_per_record_ms(int records, const fs::path& work) {
  const fs::path root = work / fmt::format("crowded-{}", records);
  const fs::path library = work / fmt::format("crowded-library-{}", records) / "orlix.db";
  fs::remove_all(root);
  fs::remove_all(library.parent_path());
  sample::ExportSpec spec;
  spec.assets = records;
  const auto project = sample::generate_exports(root, spec).front();
  const fs::path crowd = project.link_data / "Crowd";
  fs::create_directories(crowd);
  int moved = 0;
  for (const auto& record : project.records) {
    if (!fs::exists(record)) continue;
    const std::string stem = fmt::format("{:06}_{}", moved, record.stem().string());
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(record.parent_path())) beside.push_back(e.path());
    for (const auto& p : beside) {
      if (p == record)
        fs::rename(p, crowd / (stem + ".json"));
      else if (moved % 10 == 0 && p.extension() != ".json" && fs::is_regular_file(p))
        fs::rename(p, crowd / (stem + p.extension().string()));
    }
    ++moved;
  }
  migrate(library);
  Measure best;
  for (int r = 0; r < 3; ++r) {
    if (r > 0) {
      fs::remove_all(library.parent_path());
      migrate(library);
    }
    const Measure m = run_pass(library, project);
    if (r == 0 || m.wall_ms - m.pause_ms < best.wall_ms - best.pause_ms) best = m;
  }
  const Timed per_record{(best.wall_ms - best.pause_ms) / records, best.cpu_ms / records};
  std::cout << fmt::format(
      "{} records in one folder: cold pass without pauses {:.0f} ms, {:.3f} ms per record, processor {:.3f} ms per "
      "record ({})\n",
      records, best.wall_ms - best.pause_ms, per_record.wall_ms, per_record.cpu_ms, best.note);
  return per_record;
}

}  // namespace

int main(int argc, char** argv) {
  // A fresh library of the current schema, for a pass run by hand (under a profiler, say).
  if (argc == 3 && std::string(argv[1]) == "--migrate-only") {
    migrate(argv[2]);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--pass-child") {
    const char* fd_text = std::getenv("ORLIX_BENCH_ANSWER_FD");
    const int fd = fd_text != nullptr ? std::atoi(fd_text) : 1;
    std::string answer;
    int code = 0;
    try {
      test::QuietStdout quiet;
      answer = pass_in_this_process(argv[2], argv[3]);
    } catch (const std::exception& e) {
      answer = std::string("error: ") + e.what();
      code = 1;
    }
    (void)!::write(fd, answer.data(), answer.size());
    return code;
  }
  std::vector<int> sizes;
  fs::path work;
  int repeat = 3;
  bool crowded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--assets" && i + 1 < argc)
      sizes.push_back(std::stoi(argv[++i]));
    else if (arg == "--dir" && i + 1 < argc)
      work = argv[++i];
    else if (arg == "--crowded")
      crowded = true;
    else if (arg == "--cold-only")
      g_cold_only = true;
    else if (arg == "--earlier-pass" && i + 1 < argc)
      g_earlier_pass = argv[++i];
    else if (arg == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::stoi(argv[++i]));
    else {
      std::cerr << "usage: bench_indexing [--assets N ...] [--dir DIR] [--repeat N] [--crowded] [--cold-only] "
                   "[--earlier-pass PROGRAM]\n";
      return 2;
    }
  }
  if (sizes.empty()) sizes = {10'000, 100'000};
  if (work.empty()) work = test::local_app_data_for_run().path();
  fs::create_directories(work);
  setenv("LOCALAPPDATA", work.c_str(), 1);
  std::cout << "# The asset pass over one generated project\n";
  std::vector<Timed> per_asset;
  for (int n : sizes) per_asset.push_back(run_size(n, work, repeat));
  if (sizes.size() >= 2) {
    const Timed& small = per_asset.front();
    const Timed& large = per_asset.back();
    std::cout << fmt::format(
        "\nper asset: {:.4f} ms at {}, {:.4f} ms at {}: {:.2f} x (goal: at most {:.1f} x); processor time {:.2f} x\n",
        small.wall_ms, sizes.front(), large.wall_ms, sizes.back(), large.wall_ms / small.wall_ms, kPerAssetGoal,
        large.cpu_ms / small.cpu_ms);
    note_goal(fmt::format("per asset at {} / at {}", sizes.back(), sizes.front()), large.wall_ms / small.wall_ms,
              kPerAssetGoal);
    // The floor writes the same indexes: how its own cost per asset grows says how much of the
    // pass's growth is the indexes' own.
    if (g_floor_per_asset.size() == per_asset.size())
      std::cout << fmt::format("the bare floor per asset: {:.4f} ms at {}, {:.4f} ms at {}: {:.2f} x\n",
                               g_floor_per_asset.front(), sizes.front(), g_floor_per_asset.back(), sizes.back(),
                               g_floor_per_asset.back() / g_floor_per_asset.front());
  }
  if (crowded) {
    std::cout << "\n## Records sharing one folder\n\n";
    const Timed small = crowded_per_record_ms(2'000, work);
    const Timed large = crowded_per_record_ms(20'000, work);
    std::cout << fmt::format(
        "per record at 20,000 / at 2,000: {:.2f} x (goal: at most {:.1f} x); processor time {:.2f} x\n",
        large.wall_ms / small.wall_ms, kCrowdedGoal, large.cpu_ms / small.cpu_ms);
    note_goal("per record in one folder at 20,000 / at 2,000", large.wall_ms / small.wall_ms, kCrowdedGoal);
  }
  if (!g_goals.empty()) {
    std::cout << "\n## Goals\n\n";
    for (const auto& line : g_goals) std::cout << line << "\n";
  }
  return 0;
}
