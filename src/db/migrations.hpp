#pragma once
// Schema migrations: bring any library file to the latest schema version. The runner is here; the
// steps are a table of records in db/migration_steps.hpp, and the older search-index forms
// they build are in db/fts_legacy.hpp.
#include <expected>
#include <string>

#include "db/connection.hpp"
#include "db/migration_inputs.hpp"

namespace orlix::db {

// The largest recorded version, 0 for a library without rows.
std::expected<int, std::string> get_schema_version(Connection& conn);
std::expected<void, std::string> set_schema_version(Connection& conn, int version, const std::string& description);

// The base schema, then every numbered step above the recorded version. Each step runs in
// its own transaction together with its version row.
std::expected<void, std::string> run_migrations(Connection& conn, const MigrationServices& services);

}  // namespace orlix::db
