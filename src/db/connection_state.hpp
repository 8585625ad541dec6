#pragma once
// Inside the database layer only: the state a Connection shares with its Statements.
#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "db/trash_set.hpp"

namespace orlix::db {

namespace detail {
// The library file a connection opened, by device and inode. A commit is refused once another
// file (or none) stands at its path: a sync tool or a restore by hand replaced it, and whatever
// this connection writes would go to the old file and be lost.
struct OpenedFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  // The text of the last refused commit; empty while none was refused.
  std::string refusal;
  // The largest size this connection saw the file have, at its opening or a commit.
  std::uint64_t largest = 0;
  // The connection; whether its open transaction changed a row of the library (SQLite's update
  // hook), or any row at all (a temporary table's too); the rows the hook told of in all; and how
  // many rows SQLite counted beyond those at the last commit (a table emptied whole, a row of a
  // table without rowids: counted, never told). A statement's count is added only once it has
  // ended, after the commit of a statement outside a transaction: the rows it counted beyond those
  // told are taken in when the next statement begins through this program, or tells its first
  // row (`settle_unseen`), once that commit decided; those of a transaction, at its COMMIT.
  sqlite3* db = nullptr;
  bool rows_in_transaction = false;
  bool any_rows_in_transaction = false;
  bool rows_explicit = false;  // the transaction's rows were written inside BEGIN ... COMMIT
  std::int64_t told_in_transaction = 0;
  bool settle_unseen = false;
  std::int64_t rows_told = 0;
  std::int64_t rows_unseen = 0;
};

// Takes the rows SQLite counted beyond those told, up to now, as those of the commits before.
inline void settle_unseen(OpenedFile& opened) {
  if (!opened.settle_unseen || opened.db == nullptr) return;
  opened.settle_unseen = false;
  opened.rows_unseen = sqlite3_total_changes64(opened.db) - opened.rows_told;
}

// The open database and its idle prepared statements. Shared by the Connection and every
// Statement taken from it, so that a statement never refers to a closed database.
struct ConnectionState {
  static constexpr std::size_t kCacheCapacity = 128;

  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache;
  OpenedFile opened;
  // The busy wait: how long at most, and since when the current wait runs.
  int busy_ms = 0;
  std::chrono::steady_clock::time_point busy_since;
  // The trashed ids `orx_in_trash` last answered from.
  TrashSetHeld trash;

  ~ConnectionState() {
    for (auto& [sql, stmt] : cache) sqlite3_finalize(stmt);
    cache.clear();
    if (db != nullptr) sqlite3_close_v2(db);
  }

  std::string error() const {
    if (db == nullptr) return "database is closed";
    if (!opened.refusal.empty() && sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_COMMITHOOK) return opened.refusal;
    return sqlite3_errmsg(db);
  }
};
}  // namespace detail

}  // namespace orlix::db
