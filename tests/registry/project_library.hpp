#pragma once
// A library for the project commands' tests: migrated under a temporary LOCALAPPDATA, a
// direct connection for set-up and checks, the pool, and a shell with the project commands
// that counts "projects-changed-event".
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command_calls.hpp"
#include "db/pool.hpp"
#include "db_test_util.hpp"
#include "fake_mounts.hpp"
#include "library.hpp"
#include "shell/shell.hpp"
#include "temp_env.hpp"

namespace orlix::test {

class ProjectLibrary {
 public:
  ProjectLibrary();
  ~ProjectLibrary();

  db::Connection& conn() { return library_.conn(); }
  void exec(std::string_view sql);
  // Inserts a project row: `columns` and `values` name the further columns and their SQL.
  void add_project(std::int64_t id, std::string_view name, std::string_view path, std::string_view columns = "",
                   std::string_view values = "");
  Rows rows(std::string_view sql) { return test::rows(conn(), sql); }
  std::string value(std::string_view sql) { return test::value(conn(), sql); }

  // Invokes a command and waits for its answer.
  shell::CommandResult call(const std::string& name, Json args = Json::object()) {
    return call_command(shell_, name, std::move(args));
  }
  int events() const { return counter_->load(); }
  shell::Shell& shell() { return shell_; }

 private:
  FreshLibrary library_;
  std::shared_ptr<db::DbPool> pool_;
  std::shared_ptr<std::atomic<int>> counter_ = std::make_shared<std::atomic<int>>(0);
  shell::Shell shell_;
};

std::int64_t unix_now();

}  // namespace orlix::test
