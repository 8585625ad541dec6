#pragma once
#include "shell/shell.hpp"

namespace orlix::app {

// Registers the database store's command wrappers.
void register_maintenance_commands(shell::Shell& shell);

}  // namespace orlix::app
