// Stamping project ids: 200 fresh `.uproject` files, one per repetition, each timed alone
// (read, lock probe, parse, rewrite, flushed temporary file, backup copy, rename, folder
// flush). The median of the repetitions is the time per file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "registry/uproject.hpp"
#include "sample_project.hpp"
#include "temp_env.hpp"

namespace fs = std::filesystem;

namespace {

fs::path g_root;
int g_counter = 0;

void BM_StampFreshUproject(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path dir = g_root / "Projects" / ("P" + std::to_string(g_counter++));
    fs::create_directories(dir);
    const fs::path file = dir / "Demo.uproject";
    std::ofstream(file) << orlix::sample::kUprojectText;
    const std::string id = orlix::registry::new_project_uuid();

    const auto start = std::chrono::steady_clock::now();
    auto outcome = orlix::registry::write_project_uuid(file.string(), id);
    const auto end = std::chrono::steady_clock::now();
    if (outcome.kind() != orlix::registry::UuidWriteOutcome::Kind::Written) {
      state.SkipWithError(orlix::registry::to_string(outcome).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_StampFreshUproject)
    ->Iterations(1)
    ->Repetitions(200)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // A scratch folder is both the projects' home and the program data folder, so the backups
  // never reach the real one. BENCH_DIR chooses the file system to measure on.
  const orlix::test::TempLocalAppData scratch(orlix::test::bench_scratch_base(), "orlix-bench-");
  g_root = scratch.path();

  // The writer's progress lines go to standard output, where the results go too: they go to
  // /dev/null and the results to the original standard output.
  orlix::test::QuietStdout quiet;
  std::ofstream results("/proc/self/fd/" + std::to_string(quiet.original_fd()));

  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
  reporter.SetOutputStream(&results);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
