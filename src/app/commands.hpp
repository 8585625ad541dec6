#pragma once
#include <span>

#include "shell/command.hpp"

namespace orlix::app {

// Every command table of the program, the shell's own first: what the dispatcher registers and
// what the page's generated map is written from.
std::span<const shell::CommandTable* const> command_tables();

// Registers the commands of every area with the dispatcher (the shell's own are already there).
void register_all_commands(shell::Shell& shell);

}  // namespace orlix::app
