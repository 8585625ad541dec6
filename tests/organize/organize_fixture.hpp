#pragma once
// A fresh library with the built-in collections, a real pool and a shell that answers the
// organising commands through its dispatcher.
#include <gtest/gtest.h>

#include "command_calls.hpp"
#include "db_test_util.hpp"
#include "library_fixture.hpp"
#include "organize/project_collection_commands.hpp"
#include "organize/tagging_commands.hpp"
#include "organize/trash_commands.hpp"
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

}  // namespace orlix::test
