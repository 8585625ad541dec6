#pragma once
// Real libraries for tests and benchmarks: a library file opened and migrated as start-up
// does, and a fresh one where the program looks for it, under a temporary LOCALAPPDATA.
// Failures throw std::runtime_error with SQLite's or the migration's text.
#include <filesystem>
#include <memory>
#include <string>

#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "db/connection.hpp"
#include "temp_env.hpp"

namespace orlix::test {

// Opens the file, creating its folder first.
db::Connection open_db(const std::filesystem::path& path);

// Opens the library file and runs the migrations with the pragmas of the initialisation.
db::Connection migrated(const std::filesystem::path& path, const db::MigrationServices& services = {});

// A migrated library at <LOCALAPPDATA>/Orlix/orlix.db under a temporary LOCALAPPDATA that
// lives as long as the object, with a direct connection for set-up and checks. The
// migration's lines go to standard output.
class FreshLibrary {
 public:
  // The temporary folder goes under `base`, a benchmark's chosen file system.
  explicit FreshLibrary(const std::filesystem::path& base = std::filesystem::temp_directory_path(),
                        const std::string& prefix = "orlix-test-");

  // The LOCALAPPDATA folder, also room for project folders beside the library.
  const std::filesystem::path& root() const { return app_data_.path(); }
  std::filesystem::path file() const { return app_data_.orlix_dir() / "orlix.db"; }
  db::Connection& conn() { return conn_; }

  // A pool over the library, each connection set up as the program's are.
  std::shared_ptr<db::DbPool> open_pool(db::PoolConfig config = {}) const;

 private:
  TempLocalAppData app_data_;
  db::Connection conn_;  // closes before its folder goes
};

}  // namespace orlix::test
