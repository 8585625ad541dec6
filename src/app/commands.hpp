#pragma once
#include "shell/shell.hpp"

namespace orlix::app {

// Registers the command wrappers of every area with the dispatcher.
void register_all_commands(shell::Shell& shell);

}  // namespace orlix::app
