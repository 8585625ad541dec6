#pragma once
// Inside the database layer only: the state a Connection shares with its Statements.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace orlix::db {

namespace detail {
// The open database and its idle prepared statements. Shared by the Connection and every
// Statement taken from it, so that a statement never refers to a closed database.
struct ConnectionState {
  static constexpr std::size_t kCacheCapacity = 128;

  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache;

  ~ConnectionState() {
    for (auto& [sql, stmt] : cache) sqlite3_finalize(stmt);
    cache.clear();
    if (db != nullptr) sqlite3_close_v2(db);
  }

  std::string error() const { return db != nullptr ? sqlite3_errmsg(db) : "database is closed"; }
};
}  // namespace detail

}  // namespace orlix::db
