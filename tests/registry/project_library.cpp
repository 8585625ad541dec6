/*
 * Sets up the shell and database that the project command tests share. The constructor opens a
 * pool on the fresh library, hands it to the shell, registers the commands and starts counting
 * change events. Set-up helpers throw on a database error, so a broken fixture stops the test at
 * once.
 */
#include "project_library.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "registry/commands.hpp"
#include "util/clock.hpp"

namespace orlix::test {

ProjectLibrary::ProjectLibrary() : pool_(library_.open_pool()) {
  shell_.manage(pool_);
  shell::register_table(shell_, registry::registry_commands());
  // The listener holds its own share of the counter and so does not depend on this object.
  auto counter = counter_;
  (void)shell_.events().listen("projects-changed-event", [counter](const Json& payload) {
    EXPECT_TRUE(payload.is_null());
    ++*counter;
  });
}

ProjectLibrary::~ProjectLibrary() = default;

void ProjectLibrary::exec(std::string_view sql) {
  if (auto r = conn().exec(sql); !r) throw std::runtime_error(r.error() + " in " + std::string(sql));
}

void ProjectLibrary::add_project(std::int64_t id, std::string_view name, std::string_view path,
                                 std::string_view columns, std::string_view values) {
  auto st = conn().prepare(fmt::format("INSERT INTO projects (id, name, path, uuid{}{}) VALUES (?, ?, ?, ?{}{})",
                                       columns.empty() ? "" : ", ", columns, values.empty() ? "" : ", ", values));
  if (!st) throw std::runtime_error(st.error());
  // Id 7 gives a uuid ending in 000000000007, distinct for each row.
  st->bind(1, id).bind(2, name).bind(3, path).bind(4, fmt::format("00000000-0000-4000-8000-{:012}", id));
  if (auto r = st->run(); !r) throw std::runtime_error(r.error());
}

std::int64_t unix_now() { return clock::unix_seconds(); }

}  // namespace orlix::test
