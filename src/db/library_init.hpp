#pragma once
// The initialisation connection of start-up: the library opened, migrated and made ready before
// the pool opens any connection.
#include <expected>
#include <filesystem>
#include <string>

#include "db/connection.hpp"
#include "db/migrations.hpp"

namespace orlix::db {

// Opens the library at `db_path`, sets its pragmas, runs every migration, undoes the long changes a process
// left half done (`services.undo_interrupted_changes`) and prints the table report.
// The caller closes the connection before the pool opens any.
std::expected<Connection, std::string> init_db(const std::filesystem::path& db_path, const MigrationServices& services);

}  // namespace orlix::db
