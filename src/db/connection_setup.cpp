#include "db/connection_setup.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "db/sql.hpp"
#include "paths/path_key.hpp"
#include "util/log.hpp"

namespace orlix::db {

namespace {

void orx_hash_sql(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::int64_t args[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    int type = sqlite3_value_type(argv[i]);
    if (type != SQLITE_INTEGER) {
      const char* name = type == SQLITE_FLOAT  ? "Real"
                         : type == SQLITE_TEXT ? "Text"
                         : type == SQLITE_BLOB ? "Blob"
                                               : "Null";
      std::string message = fmt::format("Invalid function parameter type {} at index {}", name, i);
      sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
      sqlite3_result_error_code(ctx, SQLITE_CONSTRAINT_FUNCTION);
      return;
    }
    args[i] = sqlite3_value_int64(argv[i]);
  }
  sqlite3_result_int64(ctx, orx_hash(args[0], args[1]));
}

// `project_path_key(path)`: the registry's path key, so that SQL matches stored paths exactly as
// the registry does (full Unicode lower-casing, which LOWER does not do). NULL stays NULL.
void project_path_key_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (text == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  const std::string key = paths::project_path_key(
      std::string(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  sqlite3_result_text(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::expected<void, std::string> register_orx_hash(Connection& conn) {
  int rc = sqlite3_create_function_v2(conn.raw(), "orx_hash", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &orx_hash_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.errmsg());
  return {};
}

std::expected<void, std::string> register_project_path_key(Connection& conn) {
  int rc = sqlite3_create_function_v2(conn.raw(), "project_path_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &project_path_key_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.errmsg());
  return {};
}

std::expected<void, std::string> init_pooled_connection(Connection& conn) {
  if (auto r = register_orx_hash(conn); !r) return r;
  if (auto r = register_project_path_key(conn); !r) return r;
  // Statement and savepoint journals in memory: a long write transaction with the search
  // index's triggers would otherwise spill them to temporary files page by page.
  // A writer waits up to a minute for the lock: a long change gives it a turn between its
  // transactions (db/busy_wait.hpp), so only a writer stuck behind something else for that
  // long ever sees the library busy.
  if (auto r = conn.exec(
          fmt::format("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = "
                      "NORMAL; PRAGMA temp_store = MEMORY; PRAGMA cache_size = -{}; PRAGMA mmap_size = {}; "
                      "PRAGMA journal_size_limit = {};",
                      kPooledCacheKiB, kPooledMapBytes, kPooledLogKeptBytes));
      !r)
    return r;
  conn.busy_timeout(kPooledBusyWaitMs);
  return {};
}

ChangeCache::ChangeCache(Connection& conn) : conn_(&conn) {
  // A cache that is already as large stays as it is.
  auto size = conn.query_int64("PRAGMA cache_size");
  if (!size) return;
  const std::int64_t kib = *size < 0 ? -*size : *size * 4;
  if (kib >= kChangeCacheKiB) return;
  saved_ = *size;
  (void)conn.exec(fmt::format("PRAGMA cache_size = -{}", kChangeCacheKiB));
}

ChangeCache::~ChangeCache() {
  if (saved_ != 0) (void)conn_->exec(fmt::format("PRAGMA cache_size = {}", saved_));
}

TempOnDisk::TempOnDisk(Connection& conn) : conn_(&conn) {
  // 1 is FILE.
  auto store = conn.query_int64("PRAGMA temp_store");
  if (!store || *store == 1 || conn.in_transaction()) return;
  auto held = conn.query_int64("SELECT COUNT(*) FROM temp.sqlite_master");
  if (!held || *held > 0) return;
  if (conn.exec("PRAGMA temp_store = FILE")) saved_ = *store;
}

TempOnDisk::~TempOnDisk() {
  if (saved_ < 0 || conn_->in_transaction()) return;
  (void)conn_->exec(fmt::format("PRAGMA temp_store = {}", saved_));
}

ChangeFold::ChangeFold(Connection& conn, std::int64_t fold_above_bytes) : conn_(&conn) {
  auto threshold = conn.query_int64("PRAGMA wal_autocheckpoint");
  auto page = conn.query_int64("PRAGMA page_size");
  // A connection that folds by no threshold of its own (none, or one set by a change already
  // running on it) is left as it is.
  if (!threshold || *threshold <= 0 || !page || *page <= 0) return;
  saved_ = static_cast<int>(*threshold);
  fold_above_ = static_cast<int>(std::max<std::int64_t>(fold_above_bytes / *page, 1));
  sqlite3_wal_hook(conn.raw(), &ChangeFold::on_commit, this);
  // The log is kept at its size when it starts over: cut back to the kept size after each fold,
  // it was grown again page by page by the next parts.
  if (auto kept = conn.query_int64("PRAGMA journal_size_limit"); kept && *kept >= 0) {
    kept_log_ = *kept;
    (void)conn.exec("PRAGMA journal_size_limit = -1");
  }
}

ChangeFold::~ChangeFold() {
  if (fold_above_ == 0) return;
  sqlite3_wal_autocheckpoint(conn_->raw(), saved_);
  if (kept_log_ >= 0) (void)conn_->exec(fmt::format("PRAGMA journal_size_limit = {}", kept_log_));
  if (frames_ >= saved_) sqlite3_wal_checkpoint_v2(conn_->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool ChangeFold::between_parts() {
  if (fold_above_ == 0 || frames_ < fold_above_) return true;
  // First what can be copied without the write lock; a reader of older pages keeps this one from
  // reaching the end of the log, and then the log cannot start over yet.
  int log = 0, copied = 0;
  if (sqlite3_wal_checkpoint_v2(conn_->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) != SQLITE_OK ||
      copied < log)
    return false;
  // Then the fold that makes the next write start the log over, without the connection's wait for
  // locks: one that waits for a reader holds every new writer out while it waits. It holds the
  // write lock only to copy what was committed since the passive fold, and answers busy when a
  // reader is still on the log.
  const int wait_ms = conn_->busy_timeout_ms();
  conn_->busy_timeout(0);
  const int rc = sqlite3_wal_checkpoint_v2(conn_->raw(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  conn_->busy_timeout(wait_ms);
  if (rc != SQLITE_OK) return false;
  frames_ = 0;
  return true;
}

int ChangeFold::on_commit(void* self, sqlite3* db, const char* name, int frames) {
  auto* fold = static_cast<ChangeFold*>(self);
  fold->frames_ = frames;
  if (frames >= fold->fold_above_) {
    // A reader still on the log keeps the next write from starting it over, however far this
    // fold gets; `between_parts` tries again.
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

}  // namespace orlix::db
