// Project registry timings: listing 5,000 projects with `get_projects_from_db` and validating
// 1,000 projects on the local disk with `validate_projects`, each through the command table as
// the page calls them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "registry/commands.hpp"
#include "sample_library.hpp"
#include "shell/shell.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

// A private LOCALAPPDATA and project folder for one benchmark, removed afterwards. Progress
// lines of migrations and passes are kept out of the report.
class ProjectsBench {
 public:
  ProjectsBench() {
    std::string tmpl = (fs::temp_directory_path() / "orlix-bench-projects-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    setenv("LOCALAPPDATA", root_.c_str(), 1);
    std::fflush(stdout);
    saved_stdout_ = dup(1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) throw std::runtime_error("cannot silence stdout");

    const fs::path db_path = root_ / "Orlix" / "orlix.db";
    fs::create_directories(db_path.parent_path());
    auto conn = db::Connection::open(db_path);
    if (!conn) throw std::runtime_error(conn.error());
    conn_ = std::move(*conn);
    sample::exec(conn_, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    if (auto r = db::run_migrations(conn_, {}); !r) throw std::runtime_error(r.error());
    auto pool = db::DbPool::create(db_path);
    if (!pool) throw std::runtime_error(pool.error());
    shell_->manage(*pool);
    shell::register_table(*shell_, registry::registry_commands());
  }

  ~ProjectsBench() {
    shell_.reset();  // with the pool's connections, before their folder goes
    conn_.close();
    std::fflush(stdout);
    dup2(saved_stdout_, 1);
    close(saved_stdout_);
    fs::remove_all(root_);
  }

  const fs::path& root() const { return root_; }

  // `count` projects in one transaction; `uproject_of(n)` gives the path of the n-th.
  template <class PathOf>
  void add_projects(int count, PathOf uproject_of) {
    sample::exec(conn_, "BEGIN IMMEDIATE");
    auto st = conn_.prepare(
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
    sample::exec(conn_, "COMMIT");
  }

  // Invokes a command and waits for its answer.
  Json call(const std::string& name) {
    std::promise<shell::CommandResult> p;
    shell_->invoke(name, Json::object(), [&p](shell::CommandResult r) { p.set_value(std::move(r)); });
    auto r = p.get_future().get();
    if (!r) throw std::runtime_error(name + ": " + r.error());
    return std::move(*r);
  }

 private:
  fs::path root_;
  int saved_stdout_ = -1;
  db::Connection conn_;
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
