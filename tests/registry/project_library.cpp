#include "project_library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/mounts.hpp"
#include "registry/commands.hpp"
#include "util/clock.hpp"

namespace orlix::test {

FakeMounts::FakeMounts(std::vector<std::string> points) {
  platform::set_mount_table_source([points] { return points; });
}

FakeMounts::~FakeMounts() { platform::set_mount_table_source(nullptr); }

ProjectLibrary::ProjectLibrary() : conn_(migrated(lad_.orlix_dir() / "orlix.db")) {
  auto pool = db::DbPool::create(lad_.orlix_dir() / "orlix.db");
  if (!pool) throw std::runtime_error(pool.error());
  pool_ = *pool;
  shell_.manage(pool_);
  registry::register_registry_commands(shell_);
  auto counter = counter_;
  (void)shell_.events().listen("projects-changed-event", [counter](const Json& payload) {
    EXPECT_TRUE(payload.is_null());
    ++*counter;
  });
}

ProjectLibrary::~ProjectLibrary() = default;

void ProjectLibrary::exec(std::string_view sql) {
  if (auto r = conn_.exec(sql); !r) throw std::runtime_error(r.error() + " in " + std::string(sql));
}

void ProjectLibrary::add_project(std::int64_t id, std::string_view name, std::string_view path,
                                 std::string_view columns, std::string_view values) {
  auto st = conn_.prepare(fmt::format("INSERT INTO projects (id, name, path, uuid{}{}) VALUES (?, ?, ?, ?{}{})",
                                      columns.empty() ? "" : ", ", columns, values.empty() ? "" : ", ", values));
  if (!st) throw std::runtime_error(st.error());
  st->bind(1, id).bind(2, name).bind(3, path).bind(4, fmt::format("00000000-0000-4000-8000-{:012}", id));
  if (auto r = st->run(); !r) throw std::runtime_error(r.error());
}

shell::CommandResult ProjectLibrary::call(const std::string& name, Json args) {
  std::promise<shell::CommandResult> p;
  auto f = p.get_future();
  shell_.invoke(name, std::move(args), [&p](shell::CommandResult r) { p.set_value(std::move(r)); });
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error(name + " never answered");
  return f.get();
}

std::string error_of(const shell::CommandResult& r) { return r ? "<ok: " + r->dump() + ">" : r.error(); }

std::int64_t unix_now() { return clock::unix_seconds(); }

}  // namespace orlix::test
