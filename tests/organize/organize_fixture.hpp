#pragma once
// Fixtures of the organising tests: `OrganizeLibrary`, a library made by the real migrations
// under a temporary LOCALAPPDATA with the built-in collections and small SQL helpers to add
// projects, assets, collections and links; `OrganizeTest`, a fresh library with a real pool
// and a shell that answers the organising commands through its dispatcher.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "db/sql.hpp"
#include "db_test_util.hpp"
#include "library.hpp"
#include "library_fixture.hpp"
#include "organize/collections.hpp"
#include "organize/project_collection_commands.hpp"
#include "organize/tagging_commands.hpp"
#include "organize/trash_commands.hpp"
#include "sample_library.hpp"
#include "shell/command.hpp"

namespace orlix::test {

class OrganizeTest : public ::testing::Test {
 protected:
  OrganizeTest() {
    shell.manage(pool);
    shell::register_table(shell, organize::tagging_commands());
    shell::register_table(shell, organize::project_collection_commands());
    shell::register_table(shell, organize::trash_commands());
  }

  // The command's answer; standard output kept in `out`, standard error in `err`.
  shell::CommandResult call(const std::string& name, Json args = Json::object()) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = call_command(shell, name, std::move(args));
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return r;
  }
  // The answer of a call that must succeed.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << error_of(r);
    return r.value_or(Json());
  }

  Rows rows(std::string_view sql) { return test::rows(lib.conn(), sql); }
  std::string value(std::string_view sql) { return test::value(lib.conn(), sql); }
  void exec(std::string_view sql) { sample::exec(lib.conn(), sql); }

  AssetLibrary lib;
  std::shared_ptr<db::DbPool> pool = lib.open_pool({.max_size = 3});
  shell::Shell shell{4};
  std::string out, err;
};

class OrganizeLibrary : public ::testing::Test {
 protected:
  explicit OrganizeLibrary(bool with_built_ins = true) {
    if (with_built_ins) {
      testing::internal::CaptureStdout();
      auto r = organize::ensure_system_collections(conn());
      testing::internal::GetCapturedStdout();
      if (!r) throw std::runtime_error(r.error());
    }
  }

  db::Connection& conn() { return lib_.conn(); }
  void exec(const std::string& sql) { sample::exec(conn(), sql); }
  std::string value(const std::string& sql) { return test::value(conn(), sql); }

  std::int64_t project(const std::string& name = "Game") {
    const std::string n = std::to_string(next_++);
    exec("INSERT INTO projects (name, path, uuid) VALUES ('" + name + "', '/p/" + name + n + "/G.uproject', 'u" + n +
         "')");
    return conn().last_insert_rowid();
  }
  std::int64_t asset(std::int64_t project_id) {
    const std::string n = std::to_string(next_++);
    exec("INSERT INTO assets (project_id, name, path, asset_type, created_at) VALUES (" + std::to_string(project_id) +
         ", 'A" + n + "', '/Game/A" + n + "', 'StaticMesh', 1000)");
    return conn().last_insert_rowid();
  }
  // A user collection row; `parent` empty for a top-level one.
  void collection(const std::string& id, const std::string& parent = "", int order = 0) {
    exec(
        "INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) VALUES ('" +
        id + "', '" + id + "', " + (parent.empty() ? "NULL" : "'" + parent + "'") + ", " + std::to_string(order) +
        ", 'user', 0, 5, 5)");
  }
  void link(std::int64_t asset_id, const std::string& collection_id) {
    exec("INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (" + std::to_string(asset_id) +
         ", '" + collection_id + "', 0)");
  }

  FreshLibrary lib_;
  int next_ = 0;
};

}  // namespace orlix::test
