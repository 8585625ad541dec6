#pragma once
#include "shell/shell.hpp"

namespace orlix::db {

// Registers the database store's command wrappers.
void register_db_commands(shell::Shell& shell);

}  // namespace orlix::db
