// Project discovery, timed in one process over generated trees:
//   - full discovery over 3 file systems x R roots x F folders with P projects of M metadata
//     files each, against a bare two-level walk that lists the same folders and counts the same
//     metadata files on one thread, in the same run (goal: at most 1.5x); and the discovery's
//     speed-up over itself limited to one thread;
//   - cancel latency: from setting a scan's flag in the middle of a discovery to its answer
//     (goal: under 200 ms);
//   - count_link_data_assets over 50,000 files;
//   - one editor listing over 500 fake processes (goal: under 20 ms).
//
//   bench_discovery [roots per fs] [folders per root] [projects] [files per project]
//   (defaults 50 500 300 2000). BENCH_FS_DIRS="a:b:c" names three folders on different file
//   systems; without it the three trees lie under BENCH_DIR (or the temporary folder), /dev/shm
//   and the temporary folder, whichever exist.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "fake_proc.hpp"
#include "platform/machine_roots.hpp"
#include "temp_env.hpp"
#include "unreal/discovery.hpp"
#include "unreal/open_editors.hpp"

using namespace orlix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void touch(const fs::path& p, const char* body = "{}") { std::ofstream(p) << body; }

std::vector<fs::path> fs_bases() {
  std::vector<fs::path> out;
  if (const char* dirs = std::getenv("BENCH_FS_DIRS")) {
    std::stringstream in(dirs);
    std::string part;
    while (std::getline(in, part, ':'))
      if (!part.empty()) out.emplace_back(part);
  }
  if (out.empty()) out = {test::bench_scratch_base(), "/dev/shm", fs::temp_directory_path()};
  while (out.size() < 3) out.push_back(out.front());
  out.resize(3);
  return out;
}

// Lists the root's entries and those of each sub-folder (one thread), and counts the metadata
// files below each project's link folder: the same reads discovery cannot avoid.
std::size_t bare_walk(const std::vector<fs::path>& roots) {
  std::size_t files = 0;
  auto list = [](const fs::path& dir, auto&& fn) {
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        fn(dir / name, e->d_type);
      }
      ::closedir(d);
    }
  };
  for (const auto& root : roots)
    list(root, [&](const fs::path& l1, unsigned char type) {
      if (type != DT_DIR) return;
      list(l1, [&](const fs::path& l2, unsigned char) {
        if (l2.extension() != ".uproject") return;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(l2.parent_path() / "OrlixLinkData", ec), end; !ec && it != end;
             it.increment(ec))
          if (it->path().extension() == ".json") ++files;
      });
    });
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const int roots_per_fs = argc > 1 ? std::atoi(argv[1]) : 50;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 500;
  const int projects = argc > 3 ? std::atoi(argv[3]) : 300;
  const int files = argc > 4 ? std::atoi(argv[4]) : 2000;

  std::vector<std::unique_ptr<test::TempDir>> trees;
  for (const auto& base : fs_bases()) trees.push_back(std::make_unique<test::TempDir>(base, "orlix-bench-disc-"));
  test::TempDir home_dir(test::bench_scratch_base(), "orlix-bench-home-");
  test::TempLocalAppData local(home_dir.path(), "lad-");

  // The trees: every root a folder of folders; projects spread over all roots.
  const auto t_gen = Clock::now();
  std::vector<fs::path> roots;
  for (auto& tree : trees)
    for (int r = 0; r < roots_per_fs; ++r) {
      const fs::path root = tree->path() / ("root" + std::to_string(r));
      for (int f = 0; f < folders; ++f) fs::create_directories(root / ("f" + std::to_string(f)));
      roots.push_back(root);
    }
  for (int p = 0; p < projects; ++p) {
    const fs::path dir = roots[p % roots.size()] / ("f" + std::to_string(p / roots.size()));
    touch(dir / ("P" + std::to_string(p) + ".uproject"), R"({"EngineAssociation": "5.4"})");
    const fs::path link = dir / "OrlixLinkData";
    for (int s = 0; s * 500 < files; ++s) {
      const fs::path sub = link / ("S" + std::to_string(s));
      fs::create_directories(sub);
      for (int i = s * 500; i < std::min(files, (s + 1) * 500); ++i) touch(sub / ("A" + std::to_string(i) + ".json"));
    }
  }
  // The launcher names every root.
  platform::MachineRoots machine;
  machine.home = home_dir.path() / "home";
  machine.user = "u";
  machine.xdg_config = machine.home / ".config";
  machine.wine_prefix = machine.home / ".wine";
  machine.proc_root = home_dir.path() / "proc";
  const fs::path config = machine.local_app_data() / "EpicGamesLauncher/Saved/Config/Windows";
  fs::create_directories(config);
  {
    std::ofstream ini(config / "GameUserSettings.ini");
    ini << "[Launcher]\n";
    for (const auto& r : roots) ini << "CreatedProjectPaths=" << r.string() << "\n";
  }
  std::printf("generated %zu roots, %d projects x %d files in %.0f ms\n", roots.size(), projects, files,
              ms_since(t_gen));

  // Warm the caches once, then time.
  bare_walk(roots);
  auto t0 = Clock::now();
  const std::size_t bare_files = bare_walk(roots);
  const double bare_ms = ms_since(t0);

  test::QuietStdout quiet;
  auto report = [&](const char* fmt, auto... args) {
    const std::string line = fmt::format(fmt::runtime(fmt), args...);
    (void)!::write(quiet.original_fd(), line.data(), line.size());
  };
  (void)unreal::scan_for_projects(machine);
  t0 = Clock::now();
  const auto found = unreal::scan_for_projects(machine);
  const double full_ms = ms_since(t0);
  double one_thread_ms = 0;
  {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    t0 = Clock::now();
    (void)unreal::scan_for_projects(machine);
    one_thread_ms = ms_since(t0);
  }
  report("discovery: {} projects in {:.1f} ms; bare two-level walk ({} metadata files) {:.1f} ms: {:.2f}x "
         "(goal <= 1.5x); one thread {:.1f} ms: speed-up {:.2f}x\n",
         found.size(), full_ms, bare_files, bare_ms, full_ms / bare_ms, one_thread_ms, one_thread_ms / full_ms);

  // Cancel latency: the flag set at points spread over a discovery's length.
  double worst = 0;
  for (double at : {0.1, 0.3, 0.5, 0.7, 0.9}) {
    std::atomic<bool> flag{false};
    Clock::time_point set_at;
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(full_ms * at));
      set_at = Clock::now();
      flag = true;
    });
    auto r = unreal::scan_for_projects_cancellable(machine, &flag);
    const auto done = Clock::now();
    setter.join();
    const double latency = r ? 0 : std::chrono::duration<double, std::milli>(done - set_at).count();
    worst = std::max(worst, latency);
    report("cancel at {:.0f}% of a discovery: {} after {:.1f} ms\n", at * 100, r ? "completed" : "cancelled", latency);
  }
  report("cancel latency, worst: {:.1f} ms (goal < 200 ms)\n", worst);

  // The asset count over 50,000 files.
  const fs::path big = trees[0]->path() / "BigLink";
  for (int s = 0; s < 100; ++s) {
    fs::create_directories(big / ("S" + std::to_string(s)));
    for (int i = 0; i < 500; ++i) touch(big / ("S" + std::to_string(s)) / ("A" + std::to_string(i) + ".json"));
  }
  (void)unreal::count_link_data_assets(big);
  t0 = Clock::now();
  const auto counted = unreal::count_link_data_assets(big);
  report("count_link_data_assets: {} files in {:.1f} ms\n", counted, ms_since(t0));

  // One editor listing over 500 processes, 10 of them editors with a project.
  for (std::uint32_t pid = 1; pid <= 500; ++pid) {
    const bool editor = pid % 50 == 0;
    const fs::path project = roots[(pid / 50) % roots.size()] / "f0" / "Open.uproject";
    if (editor) touch(project, R"({"EngineAssociation": "5.4"})");
    test::add_fake_process(machine.proc_root,
                           test::FakeProcess{pid,
                                             editor ? "/opt/UE/UnrealEditor" : "/usr/bin/bash",
                                             {editor ? "UnrealEditor" : "bash", "-project=" + project.string(), "-log"},
                                             std::nullopt,
                                             ""});
  }
  std::vector<double> runs;
  std::size_t listed = 0;
  for (int i = 0; i < 20; ++i) {
    t0 = Clock::now();
    listed = unreal::find_open_editor_projects(machine).size();
    runs.push_back(ms_since(t0));
  }
  std::sort(runs.begin(), runs.end());
  report("editor listing: {} editors among 500 processes, median {:.2f} ms, worst {:.2f} ms (goal < 20 ms)\n", listed,
         runs[runs.size() / 2], runs.back());
  return 0;
}
