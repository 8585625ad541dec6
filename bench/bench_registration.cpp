// Registering projects as the page does when it lists them: 200 fresh project folders, one
// `upsert_project_in_db` call each, all sent at once through the shell's dispatcher to a real
// pool over a migrated library. Each call is timed from its dispatch to its answer; the run
// reports the errors (there must be none), the median and the 99th percentile.
//
//   bench_registration [projects] [rounds]      (BENCH_DIR chooses the file system)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "library.hpp"
#include "registry/commands.hpp"
#include "sample_project.hpp"
#include "shell/shell.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Round {
  int errors = 0;
  std::string first_error;
  std::vector<double> latencies_ms;
  double wall_ms = 0;
};

double percentile(const std::vector<double>& sorted, double p) {
  const auto rank = static_cast<std::size_t>(std::max(1.0, std::ceil(p * static_cast<double>(sorted.size()))));
  return sorted[std::min(rank, sorted.size()) - 1];
}

Round run_round(int projects) {
  test::FreshLibrary library(test::bench_scratch_base(), "orlix-bench-");
  std::vector<std::string> paths;
  for (int i = 0; i < projects; ++i) {
    const fs::path folder = library.root() / "Projects" / ("Game" + std::to_string(i));
    fs::create_directories(folder / "OrlixLinkData");
    std::ofstream(folder / "OrlixLinkData" / "Chair.json") << "{}";
    const fs::path file = folder / ("Game" + std::to_string(i) + ".uproject");
    std::ofstream(file) << sample::kUprojectText;
    paths.push_back(file.string());
  }

  shell::Shell shell;
  shell.manage(library.open_pool());
  shell::register_table(shell, registry::registry_commands());

  Round round;
  // Guards answered.
  std::mutex mutex;
  std::condition_variable done;
  int answered = 0;
  const auto start = Clock::now();
  for (int i = 0; i < projects; ++i) {
    const auto sent = Clock::now();
    shell.invoke("upsert_project_in_db",
                 Json{{"projectPath", paths[static_cast<std::size_t>(i)]},
                      {"projectName", "Game" + std::to_string(i)},
                      {"engineVersion", "5.3"}},
                 [&, sent](shell::CommandResult r) {
                   const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                   std::lock_guard lock(mutex);
                   round.latencies_ms.push_back(ms);
                   if (!r) {
                     if (round.errors++ == 0) round.first_error = r.error();
                   }
                   if (++answered == projects) done.notify_one();
                 });
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return answered == projects; });
  round.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::sort(round.latencies_ms.begin(), round.latencies_ms.end());
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const int projects = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;

  // Registration's progress lines go to standard output; the results get the original one.
  test::QuietStdout quiet;
  FILE* results = fdopen(dup(quiet.original_fd()), "w");

  int failed = 0;
  for (int r = 0; r < rounds; ++r) {
    const Round round = run_round(projects);
    std::fprintf(results,
                 "upsert_project_in_db x%d concurrent: errors=%d median=%.2f ms p99=%.2f ms max=%.2f ms wall=%.1f ms\n",
                 projects, round.errors, percentile(round.latencies_ms, 0.5), percentile(round.latencies_ms, 0.99),
                 round.latencies_ms.back(), round.wall_ms);
    if (round.errors > 0) std::fprintf(results, "  first error: %s\n", round.first_error.c_str());
    failed += round.errors;
  }
  std::fclose(results);
  return failed == 0 ? 0 : 1;
}
