#pragma once
// Schema migrations: bring any library file to the latest schema version. The runner is here; the
// steps are a table of records in db/migration_steps.hpp, and the older search-index forms
// they build are in db/fts_legacy.hpp.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "db/connection.hpp"

namespace orlix::db {

inline constexpr int kSchemaVersionLatest = 35;

// What the steps that fill project preview paths need from the project registry and the
// path utilities. Empty functions mean "no preview" and "path unchanged".
struct MigrationServices {
  // The preview picture of a project, from its stored `.uproject` path.
  std::function<std::optional<std::string>(const std::string& uproject_path)> find_project_preview;
  // The storage form of a path (a network path in its mapped-drive form).
  std::function<std::string(const std::string&)> normalize_path_for_storage;
  // Undoes the long changes a process left half done (organize/long_change.hpp); the
  // initialisation runs it once the steps are done, before the pool opens. Empty: left as they are.
  std::function<std::expected<void, std::string>(Connection&)> undo_interrupted_changes;
};

// The largest recorded version, 0 for a library without rows.
std::expected<int, std::string> get_schema_version(Connection& conn);
std::expected<void, std::string> set_schema_version(Connection& conn, int version, const std::string& description);

// The base schema, then every numbered step above the recorded version. Each step runs in
// its own transaction together with its version row.
std::expected<void, std::string> run_migrations(Connection& conn, const MigrationServices& services);

}  // namespace orlix::db
