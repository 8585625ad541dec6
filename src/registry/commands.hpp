#pragma once
#include "shell/shell.hpp"

namespace orlix::registry {

// Registers the project registry's command wrappers.
void register_registry_commands(shell::Shell& shell);

}  // namespace orlix::registry
