#pragma once
// Helpers of the database tests: reading rows as text, opening and migrating libraries.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/migrations.hpp"
#include "db/sqlite.hpp"

namespace orlix::test {

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query, each value written with its storage class ("NULL", "i:5",
// "r:1.5", "t:text") so that 5 and '5' differ.
Rows rows(db::Connection& conn, std::string_view sql);
// The first value of the first row, as `rows` writes it.
std::string value(db::Connection& conn, std::string_view sql);

db::Connection open_db(const std::filesystem::path& path);

// Services whose preview finder answers "<uproject path>.png" for paths containing "Alpha"
// and records every path it was asked about.
db::MigrationServices recording_services(std::vector<std::string>* asked);

// Opens the library file and runs the migrations with the pragmas of the initialisation.
db::Connection migrated(const std::filesystem::path& path, const db::MigrationServices& services = {});

}  // namespace orlix::test
