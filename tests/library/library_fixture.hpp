/*
 * Gives a test a real database that it can fill a row at a time. Construction readies the
 * connection and the system collections; after that the helpers insert through that one
 * connection, and those that make projects, assets and tags return the id that later calls take.
 * Rows are made parents first: a project before its assets, an asset and a collection before the
 * link between them. A statement that fails in a helper throws, so a broken set-up stops the test
 * before its checks run.
 */
#pragma once
// A fresh library under a temporary LOCALAPPDATA with the built-in collections, and small
// helpers to fill it with assets, projects, collections and tags by SQL.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/connection_setup.hpp"
#include "db/sql.hpp"
#include "library.hpp"
#include "sample_library.hpp"

namespace orlix::test {

class AssetLibrary {
 public:
  // SQL functions belong to a single SQLite connection, so orx_hash has to be registered on this
  // one before a statement calling it can be prepared. OR IGNORE leaves a system collection alone
  // if its row is already there.
  AssetLibrary() {
    if (auto r = db::register_orx_hash(conn()); !r) throw std::runtime_error(r.error());
    sample::exec(conn(),
                 "INSERT OR IGNORE INTO collections (id, name, order_index, type, is_system, created_at, updated_at) "
                 "VALUES ('system:favorites', 'Favorites', 0, 'system', 1, 0, 0), "
                 "('system:trash', 'Trash', 1, 'system', 1, 0, 0)");
  }

  // The reference points into this object and must not outlive it.
  db::Connection& conn() { return lib_.conn(); }
  const std::filesystem::path& root() const { return lib_.root(); }
  std::shared_ptr<db::DbPool> open_pool(db::PoolConfig config = {}) const { return lib_.open_pool(config); }

  // Without a path, one is built from the name and the running number: a first project "P" gets
  // "/p/P0/P.uproject" and "uuid-0". The number is used up even when a path is given, since the
  // uuid needs it.
  std::int64_t project(const std::string& name, const std::string& path = "") {
    const std::string n = std::to_string(next_++);
    auto st = db::sql::prepare_bound(conn(), "INSERT INTO projects (name, path, uuid) VALUES (?, ?, ?)", name,
                                     path.empty() ? "/p/" + name + n + "/P.uproject" : path, "uuid-" + n);
    if (!st || !st->run()) throw std::runtime_error("project insert failed");
    // Read straight after the insert, because a later insert on the same connection would replace
    // it.
    return conn().last_insert_rowid();
  }

  // An asset with the given name and type; further columns by `set`.
  std::int64_t asset(std::int64_t project_id, const std::string& name, const std::string& type = "StaticMesh") {
    // The number in the path lets assets share a name: after one project, "Rock" becomes
    // "/Game/Rock1" and the next "Rock" is "/Game/Rock2". The creation time is the same for all,
    // so ordering by it gives ties until `set` changes it.
    auto st = db::sql::prepare_bound(
        conn(),
        "INSERT INTO assets (project_id, name, path, asset_type, created_at) VALUES (?, ?, "
        "?, ?, 1000)",
        project_id, name, "/Game/" + name + std::to_string(next_++), type);
    if (!st || !st->run()) throw std::runtime_error("asset insert failed");
    return conn().last_insert_rowid();
  }

  // `UPDATE assets SET <assignment> WHERE id = id`.
  void set(std::int64_t id, std::string_view assignment) {
    // The assignment is pasted in as SQL, so text values need their own quotes, and commas allow
    // several columns at once. An id that matches no asset changes nothing and raises no error.
    sample::exec(conn(), "UPDATE assets SET " + std::string(assignment) + " WHERE id = " + std::to_string(id));
  }

  void collection(const std::string& id, const std::string& name, const std::string& type = "user") {
    auto st = db::sql::prepare_bound(conn(),
                                     "INSERT INTO collections (id, name, order_index, type, created_at, updated_at) "
                                     "VALUES (?, ?, 0, ?, 0, 0)",
                                     id, name, type);
    if (!st || !st->run()) throw std::runtime_error("collection insert failed");
  }

  // Linking to "system:trash" or "system:favorites" is how a test trashes an asset or makes it a
  // favourite.
  void link(std::int64_t asset_id, const std::string& collection_id) {
    auto st = db::sql::prepare_bound(
        conn(), "INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES (?, ?, 0)", asset_id,
        collection_id);
    if (!st || !st->run()) throw std::runtime_error("link insert failed");
  }

  // Reuses the tag row when the name and type exist already, so several assets can share one tag;
  // the same name with another type gets its own row. Returns the tag's id, not that of the link.
  std::int64_t tag(std::int64_t asset_id, const std::string& name, const std::string& type = "custom") {
    auto ins = db::sql::prepare_bound(
        conn(), "INSERT OR IGNORE INTO tags (name, tag_type, created_at) VALUES (?, ?, 0)", name, type);
    if (!ins || !ins->run()) throw std::runtime_error("tag insert failed");
    // Looked up rather than taken from the last insert, which would be some other row's id when
    // the insert above was ignored.
    auto id = db::sql::first_row(conn(), "SELECT id FROM tags WHERE name = ? AND tag_type = ?", name, type);
    const std::int64_t tag_id = id->column_int64(0);
    auto st = db::sql::prepare_bound(conn(), "INSERT INTO asset_tags (asset_id, tag_id) VALUES (?, ?)", asset_id,
                                     tag_id);
    if (!st || !st->run()) throw std::runtime_error("asset tag insert failed");
    return tag_id;
  }

  // Takes the first column of each row in the statement's order, so it also serves for counts. No
  // rows give an empty vector.
  std::vector<std::int64_t> ids(std::string_view sql) {
    std::vector<std::int64_t> out;
    auto st = conn().prepare(sql);
    if (!st) throw std::runtime_error(st.error());
    db::sql::Rows rows(*st);
    for (const auto& row : rows) out.push_back(row.column_int64(0));
    return out;
  }

 private:
  FreshLibrary lib_;
  // Shared by projects and assets, so the numbers have gaps within either kind.
  int next_ = 0;
};

}  // namespace orlix::test
