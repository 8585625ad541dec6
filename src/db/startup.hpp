#pragma once
// The database steps of start-up: resolve and check the library file, initialise it, and
// open the pool.
#include <memory>

#include "db/migrations.hpp"
#include "db/pool.hpp"

namespace orlix::db {

// Runs the database steps of start-up in order and answers the pool. A fatal failure prints
// its text and cause on standard error and ends the process with exit code 101.
std::shared_ptr<DbPool> start_database(const MigrationServices& services);

// Starts the start-up clean-up thread with a share of the pool; a thread that cannot be
// started ends the process like any fatal start-up failure.
void start_startup_cleanup(std::shared_ptr<DbPool> pool);

}  // namespace orlix::db
