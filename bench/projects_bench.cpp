// Project registry timings: listing 5,000 projects with `get_projects_from_db` and validating
// 1,000 projects on the local disk with `validate_projects`, each through the command table as
// the page calls them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "command_calls.hpp"
#include "db/pool.hpp"
#include "library.hpp"
#include "registry/commands.hpp"
#include "sample_library.hpp"
#include "shell/shell.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// A fresh library under a private LOCALAPPDATA for one benchmark, removed afterwards, with the
// project commands on a shell over its pool. Progress lines of migrations and passes are kept
// out of the report.
class ProjectsBench {
 public:
  ProjectsBench() {
    sample::exec(library_.conn(), "PRAGMA synchronous = NORMAL;");
    shell_->manage(library_.open_pool());
    shell::register_table(*shell_, registry::registry_commands());
  }

  const fs::path& root() const { return library_.root(); }

  // `count` projects in one transaction; `uproject_of(n)` gives the path of the n-th.
  template <class PathOf>
  void add_projects(int count, PathOf uproject_of) {
    db::Connection& conn = library_.conn();
    sample::exec(conn, "BEGIN IMMEDIATE");
    auto st = conn.prepare(
        "INSERT INTO projects (name, path, uuid, engine_version, indexed_at, asset_count, last_seen_at, preview_path, "
        "is_favorite) VALUES (?, ?, ?, '5.4', 1700000000, ?, ?, ?, ?)");
    if (!st) throw std::runtime_error(st.error());
    for (int n = 0; n < count; ++n) {
      std::string path = uproject_of(n);
      st->bind(1, fmt::format("Project{}", n))
          .bind(2, path)
          .bind(3, fmt::format("00000000-0000-4000-8000-{:012}", n))
          .bind(4, n % 500)
          .bind(5, 1700000000 + n % 97)
          .bind(6, path + ".png")
          .bind(7, n % 10 == 0 ? 1 : 0);
      if (auto r = st->run(); !r) throw std::runtime_error(r.error());
      st->reset();
    }
    sample::exec(conn, "COMMIT");
  }

  // Invokes a command and waits for its answer, which must be a value.
  Json call(const std::string& name) {
    auto r = test::call_command(*shell_, name);
    if (!r) throw std::runtime_error(name + ": " + r.error());
    return std::move(*r);
  }

 private:
  test::QuietStdout quiet_;
  test::FreshLibrary library_{std::filesystem::temp_directory_path(), "orlix-bench-projects-"};
  // Goes first, with the pool's connections, before their folder.
  std::unique_ptr<shell::Shell> shell_ = std::make_unique<shell::Shell>();
};

void BM_ListProjects(benchmark::State& state) {
  constexpr int kProjects = 5000;
  ProjectsBench bench;
  bench.add_projects(kProjects, [](int n) { return fmt::format("/mnt/projects/Project{0}/Project{0}.uproject", n); });
  for (auto _ : state) {
    Json list = bench.call("get_projects_from_db");
    if (list.size() != kProjects) throw std::runtime_error("listed " + std::to_string(list.size()));
  }
  state.counters["projects"] = kProjects;
}
BENCHMARK(BM_ListProjects)->Unit(benchmark::kMillisecond);

void BM_ValidateLocalProjects(benchmark::State& state) {
  constexpr int kProjects = 1000;
  ProjectsBench bench;
  const fs::path projects = bench.root() / "projects";
  auto uproject_of = [&](int n) { return (projects / fmt::format("Project{0}/Project{0}.uproject", n)).string(); };
  for (int n = 0; n < kProjects; ++n) {
    fs::path p = uproject_of(n);
    fs::create_directories(p.parent_path());
    std::ofstream(p) << R"({"FileVersion": 3, "EngineAssociation": "5.4"})";
  }
  bench.add_projects(kProjects, uproject_of);
  for (auto _ : state) {
    Json summary = bench.call("validate_projects");
    if (summary["accessible"] != kProjects) throw std::runtime_error("validated " + summary.dump());
  }
  state.counters["projects"] = kProjects;
}
BENCHMARK(BM_ValidateLocalProjects)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
