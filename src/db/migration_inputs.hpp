#pragma once
// What the migration steps (db/migration_steps.hpp) and their runner (db/migrations.hpp) share:
// the latest schema version and the services the steps call.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "db/connection.hpp"

namespace orlix::db {

inline constexpr int kSchemaVersionLatest = 36;

// What the steps that fill project preview paths need from the project registry and the
// path utilities. Empty functions mean "no preview" and "path unchanged".
struct MigrationServices {
  // The preview picture of a project, from its stored `.uproject` path.
  std::function<std::optional<std::string>(const std::string& uproject_path)> find_project_preview{};
  // The storage form of a path (a network path in its mapped-drive form).
  std::function<std::string(const std::string&)> normalize_path_for_storage{};
  // Undoes the long changes a process left half done (organize/long_change.hpp); the
  // initialisation runs it once the steps are done, before the pool opens. Empty: left as they are.
  std::function<std::expected<void, std::string>(Connection&)> undo_interrupted_changes{};
};

}  // namespace orlix::db
