// The asset pass over one generated project of 100,000 assets (and 10,000): cold, unchanged,
// 1% of records touched, 1% late previews, 10% of the asset folders removed. Each scenario runs
// in a child process so that its peak memory is its own. The floor, on the same files: the JSON
// library's plain parse of every record, then the same rows and links inserted by prepared
// statements in one transaction into a fresh library of the same schema and triggers. The goal:
// the cold pass, its batch pauses excluded, within 1.3 times the floor at each size. A second floor gives the
// inserts the pass's own page cache and adds the listing that finds the records, which the
// first leaves out but the pass cannot. (Both floors' commits checkpoint the log into the
// library file by the connection's automatic checkpoint, as the pass's checkpoints do.)
//
// Also the cost per asset at the largest size against the smallest (goal: at most 1.2 times),
// and with --crowded the cold pass over 2,000 and 20,000 records sharing one folder (goal: at
// most 1.5 times the time per record).
//
//   bench_indexing [--assets N ...] [--dir DIR] [--repeat N] [--crowded]   (the cold pass and the floor: best of N)
//   bench_indexing --cold-only ...   (the cold passes alone, each run's figures)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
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
#include "db/connection.hpp"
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
Measure run_pass(const fs::path& library, const sample::GeneratedProject& project) {
  auto run = in_child([&]() -> std::string {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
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

// The floor's first half: read and parse every record with the JSON library, nothing else;
// beside it the listing that finds them (the pass walks the folders too).
struct ParseFloor {
  Timed listing, parse;
};
ParseFloor plain_parse_ms(const fs::path& link_data) {
  auto run = in_child([&] {
    const auto listed = Clock::now();
    const double cpu_listed = cpu_ms_now();
    const auto files = records_below(link_data);
    const double listing_ms = ms_since(listed), listing_cpu = cpu_ms_now() - cpu_listed;
    const auto start = Clock::now();
    const double cpu_start = cpu_ms_now();
    std::size_t parsed = 0;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto doc = nlohmann::json::parse(text, nullptr, false);
      if (!doc.is_discarded()) ++parsed;
    }
    return fmt::format("{} {} {} {} {}", ms_since(start), cpu_ms_now() - cpu_start, listing_ms, listing_cpu, parsed);
  });
  ParseFloor t;
  std::istringstream(run.answer) >> t.parse.wall_ms >> t.parse.cpu_ms >> t.listing.wall_ms >> t.listing.cpu_ms;
  return t;
}

// The floor's second half: the rows and links the cold pass wrote, inserted by prepared
// statements in one transaction into a fresh library of the same schema and triggers, with the
// connection's usual page cache or the pass's (`cache_kib`).
Timed insert_floor_ms(const fs::path& source, const fs::path& fresh, std::optional<int> cache_kib) {
  migrate(fresh);
  auto run = in_child([&] {
    db::Connection from = open_library(source);
    db::Connection into = open_library(fresh);
    if (cache_kib)
      if (auto r = into.exec(fmt::format("PRAGMA cache_size = -{}", *cache_kib)); !r)
        throw std::runtime_error(r.error());
    // Every column as it is stored, read first so that only the inserting is timed.
    std::vector<std::string> names = {"projects", "collections", "tags", "assets", "asset_tags", "asset_collections"};
    std::vector<std::pair<std::string, std::vector<std::vector<std::optional<std::string>>>>> tables;
    std::vector<std::vector<int>> types;
    for (const auto& name : names) {
      auto st = from.prepare("SELECT * FROM " + name);
      if (!st) throw std::runtime_error(st.error());
      std::vector<std::vector<std::optional<std::string>>> rows;
      std::vector<int> kinds;
      while (true) {
        auto more = st->step();
        if (!more) throw std::runtime_error(more.error());
        if (!*more) break;
        std::vector<std::optional<std::string>> row;
        kinds.clear();
        for (int c = 0; c < st->column_count(); ++c) {
          kinds.push_back(static_cast<int>(st->column_type(c)));
          if (st->column_is_null(c))
            row.push_back(std::nullopt);
          else
            row.push_back(st->column_text(c));
        }
        rows.push_back(std::move(row));
      }
      tables.emplace_back(name, std::move(rows));
      types.push_back(kinds);
    }
    if (auto r = into.exec("DELETE FROM collections"); !r) throw std::runtime_error(r.error());
    const auto start = Clock::now();
    const double cpu_start = cpu_ms_now();
    if (auto r = into.exec("BEGIN IMMEDIATE"); !r) throw std::runtime_error(r.error());
    for (std::size_t t = 0; t < tables.size(); ++t) {
      auto& [name, rows] = tables[t];
      if (rows.empty()) continue;
      const std::size_t columns = rows.front().size();
      std::string sql = "INSERT INTO " + name + " VALUES (";
      for (std::size_t c = 0; c < columns; ++c) sql += c == 0 ? "?" : ",?";
      sql += ")";
      auto st = into.prepare(sql);
      if (!st) throw std::runtime_error(st.error() + " in " + sql);
      for (const auto& row : rows) {
        for (std::size_t c = 0; c < columns; ++c) {
          const int index = static_cast<int>(c + 1);
          if (!row[c])
            st->bind(index, nullptr);
          else if (types[t][c] == static_cast<int>(db::ColumnType::Integer))
            st->bind(index, static_cast<std::int64_t>(std::stoll(*row[c])));
          else if (types[t][c] == static_cast<int>(db::ColumnType::Real))
            st->bind(index, std::stod(*row[c]));
          else
            st->bind(index, std::string_view(*row[c]));
        }
        if (auto r = st->run(); !r) throw std::runtime_error(r.error() + " in " + name);
        st->reset();
      }
    }
    if (auto r = into.exec("COMMIT"); !r) throw std::runtime_error(r.error());
    return fmt::format("{} {}", ms_since(start), cpu_ms_now() - cpu_start);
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

constexpr double kColdGoal = 1.3;      // the cold pass without its pauses, against the floor
constexpr double kPerAssetGoal = 1.2;  // per asset at the largest size against the smallest
constexpr double kCrowdedGoal = 1.5;   // per record at 20,000 in one folder against 2,000

// Each goal beside its figure, printed together at the end.
std::vector<std::string> g_goals;
void note_goal(const std::string& what, double figure, double goal) {
  g_goals.push_back(fmt::format("{:<44} {:>5.2f} x  (goal: at most {:.1f} x)  {}", what, figure, goal,
                                figure <= goal ? "met" : "missed"));
}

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
  // other work on the machine only ever adds time.
  Measure cold;
  Timed listing, parse, insert, insert_large;
  for (int r = 0; r < repeat; ++r) {
    if (r > 0) {
      fs::remove_all(library.parent_path());
      migrate(library);
    }
    const Measure m = run_pass(library, project);
    if (r == 0 || m.wall_ms - m.pause_ms < cold.wall_ms - cold.pause_ms) cold = m;
    if (g_cold_only) {
      std::cout << fmt::format("cold pass {}: {:.0f} ms without its pauses, processor {:.0f} ms\n", r + 1,
                               m.wall_ms - m.pause_ms, m.cpu_ms);
      continue;
    }
    const ParseFloor p = plain_parse_ms(project.link_data);
    const fs::path floor_library = work / fmt::format("floor-{}", assets) / "orlix.db";
    fs::remove_all(floor_library.parent_path());
    const Timed i = insert_floor_ms(library, floor_library, std::nullopt);
    fs::remove_all(floor_library.parent_path());
    const Timed large = insert_floor_ms(library, floor_library, kPassCacheKib);
    auto least = [&](Timed& best, const Timed& t) {
      best.wall_ms = r == 0 ? t.wall_ms : std::min(best.wall_ms, t.wall_ms);
      best.cpu_ms = r == 0 ? t.cpu_ms : std::min(best.cpu_ms, t.cpu_ms);
    };
    least(listing, p.listing);
    least(parse, p.parse);
    least(insert, i);
    least(insert_large, large);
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

  const double floor = parse.wall_ms + insert.wall_ms;
  const double floor_cpu = parse.cpu_ms + insert.cpu_ms;
  // The pass's own page cache, and the listing it walks.
  const double full_floor = listing.wall_ms + parse.wall_ms + insert_large.wall_ms;
  const double full_floor_cpu = listing.cpu_ms + parse.cpu_ms + insert_large.cpu_ms;
  const double cold_net = cold.wall_ms - cold.pause_ms;
  std::cout << fmt::format(
      "\nfloor: plain parse {:.0f} ms + inserts in one transaction {:.0f} ms = {:.0f} ms (processor {:.0f} + {:.0f} = "
      "{:.0f} ms)\n"
      "cold pass without its pauses: {:.0f} ms = {:.2f} x the floor (goal: at most {:.1f} x); pauses {:.0f} ms\n"
      "cold pass processor time: {:.0f} ms = {:.2f} x the floor's\n",
      parse.wall_ms, insert.wall_ms, floor, parse.cpu_ms, insert.cpu_ms, floor_cpu, cold_net, cold_net / floor,
      kColdGoal, cold.pause_ms, cold.cpu_ms, cold.cpu_ms / floor_cpu);
  note_goal(fmt::format("cold pass at {} / its floor", assets), cold_net / floor, kColdGoal);
  std::cout << fmt::format(
      "floor with the pass's settings: listing {:.0f} ms + plain parse {:.0f} ms + inserts with a {} MiB cache {:.0f} "
      "ms = {:.0f} ms (processor {:.0f} ms)\n"
      "cold pass: {:.2f} x that floor, processor {:.2f} x\n",
      listing.wall_ms, parse.wall_ms, kPassCacheKib / 1024, insert_large.wall_ms, full_floor, full_floor_cpu,
      cold_net / full_floor, cold.cpu_ms / full_floor_cpu);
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
    else if (arg == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::stoi(argv[++i]));
    else {
      std::cerr << "usage: bench_indexing [--assets N ...] [--dir DIR] [--repeat N] [--crowded] [--cold-only]\n";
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
