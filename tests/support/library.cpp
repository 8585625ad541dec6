/*
 * Opens and migrates library files, turning error results into exceptions so that set-up code
 * needs no checks.
 */
#include "library.hpp"

#include <stdexcept>

namespace orlix::test {

db::Connection open_db(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  auto conn = db::Connection::open(path);
  if (!conn) throw std::runtime_error(conn.error());
  return std::move(*conn);
}

db::Connection migrated(const std::filesystem::path& path, const db::MigrationServices& services) {
  db::Connection conn = open_db(path);
  // This comes before the migrations because SQLite ignores a change of foreign_keys inside a
  // transaction.
  if (auto r = conn.exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"); !r)
    throw std::runtime_error(r.error());
  if (auto r = db::run_migrations(conn, services); !r) throw std::runtime_error(r.error());
  return conn;
}

// app_data_ is declared before conn_, so the temporary folder is in place when file() builds the
// path to open.
FreshLibrary::FreshLibrary(const std::filesystem::path& base, const std::string& prefix)
    : app_data_(base, prefix), conn_(migrated(file())) {}

std::shared_ptr<db::DbPool> FreshLibrary::open_pool(db::PoolConfig config) const {
  auto pool = db::DbPool::create(file(), config);
  if (!pool) throw std::runtime_error(pool.error());
  return *pool;
}

}  // namespace orlix::test
