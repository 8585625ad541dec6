#pragma once
// A library made by the real migrations under a temporary LOCALAPPDATA, with the built-in
// collections as start-up makes them, and small SQL helpers to add projects, assets,
// collections and links.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "db/sql.hpp"
#include "db_test_util.hpp"
#include "library.hpp"
#include "organize/collections.hpp"
#include "sample_library.hpp"

namespace orlix::test {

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
    exec("INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, updated_at) VALUES ('" +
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
