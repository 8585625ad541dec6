// The import's copy and conflict check, on the file system $BENCH_DIR chooses:
//   - one 1 GiB `.ubulk` copied into place, against `cp` of the same file in the same run
//     (the ratio is cp's time over ours; the goal is at least 0.9);
//   - 10,000 small jobs (one 4 KiB `.uasset` each) per second, into an empty `Content` folder
//     (new files are not flushed) and again over them (each replaced file is flushed first);
//   - the conflict check over 10,000 object paths, half of them present in the target.
// Usage: bench_import [--big-mib N] [--jobs N]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_copy.hpp"
#include "temp_env.hpp"
#include "unreal/import.hpp"

extern char** environ;

using namespace orlix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void write_random(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t done = 0; done < bytes; done += block.size()) {
    for (char& c : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
  }
}

double run_cp(const fs::path& from, const fs::path& to) {
  std::string a0 = "cp", a1 = from.string(), a2 = to.string();
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seconds_since(start);
}

std::string folder_of_job(int i) { return "F" + std::to_string(i % 100); }

}  // namespace

int main(int argc, char** argv) {
  std::size_t big_mib = 1024;
  int jobs = 10'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--big-mib") big_mib = std::stoul(argv[i + 1]);
    if (arg == "--jobs") jobs = std::stoi(argv[i + 1]);
  }
  test::TempDir scratch(test::bench_scratch_base(), "orlix-bench-import-");
  const fs::path& root = scratch.path();

  // 1. One large file, ours and cp's, each into a fresh name; the page cache is warm for both.
  {
    const fs::path source = root / "Big.ubulk";
    write_random(source, big_mib << 20);
    (void)run_cp(source, root / "warm.ubulk");
    fs::remove(root / "warm.ubulk");
    const auto start = Clock::now();
    auto placed = platform::copy_file_into_place(source, root / "ours.ubulk", root / "ours.ubulk.tmp-x",
                                                 platform::ExistingTarget::Keep);
    const double ours = seconds_since(start);
    if (!placed) {
      std::fprintf(stderr, "copy failed: %s\n", placed.error().c_str());
      return 1;
    }
    const double cp = run_cp(source, root / "cp.ubulk");
    std::printf("large file: %zu MiB, ours %.3f s, cp %.3f s, ratio cp/ours %.2f (goal >= 0.9)\n", big_mib, ours, cp,
                cp / ours);
    fs::remove(source);
    fs::remove(root / "ours.ubulk");
    fs::remove(root / "cp.ubulk");
  }

  // 2. Many small jobs through the copy worker.
  unreal::ImportPlan plan;
  plan.canonical_target = (root / "Target/Target.uproject").string();
  plan.content_root = (root / "Target/Content").string();
  plan.source_roots[1] = (root / "Source/Content").string();
  const std::string small(4096, 'p');
  for (int i = 0; i < jobs; ++i) {
    const fs::path dir = root / "Source/Content" / folder_of_job(i);
    fs::create_directories(dir);
    std::ofstream(dir / ("A" + std::to_string(i) + ".uasset"), std::ios::binary) << small;
    plan.jobs.push_back({1, folder_of_job(i) + "\\A" + std::to_string(i) + ".A" + std::to_string(i)});
  }
  for (const platform::ExistingTarget existing : {platform::ExistingTarget::Keep, platform::ExistingTarget::Replace}) {
    const bool replace = existing == platform::ExistingTarget::Replace;
    unreal::ImportResult result;
    double elapsed = 0;
    {
      test::QuietStdout quiet;
      const auto start = Clock::now();
      result = unreal::run_import(plan, existing, [](const unreal::ImportProgress&) {});
      elapsed = seconds_since(start);
    }
    std::printf("%d small jobs, %s: %.0f jobs/s (%u copied, %zu failed)\n", jobs,
                replace ? "replacing, each replaced file flushed" : "new files, not flushed", jobs / elapsed,
                result.total_files_copied, result.failed_files.size());
  }

  // 3. The conflict check: half of the paths have their uasset in the target.
  unreal::ObjectPathSets sets;
  for (int i = 0; i < jobs; ++i) {
    const std::string name = i % 2 ? "A" + std::to_string(i) : "Missing" + std::to_string(i);
    sets[1].insert("/Game/" + folder_of_job(i) + "/" + name + "." + name);
  }
  const auto start = Clock::now();
  const auto conflicts = unreal::find_import_conflicts(plan.content_root, sets);
  const double elapsed = seconds_since(start);
  std::printf("conflict check over %u paths: %.1f ms (%zu existing)\n", conflicts.total_files, elapsed * 1000,
              conflicts.existing_files.size());
  return 0;
}
