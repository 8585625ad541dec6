#pragma once
#include <span>

#include "shell/command.hpp"
#include "shell/ipc_map.hpp"

namespace orlix::app {

// Every command table of the program, the shell's own first: what the dispatcher registers and
// what the page's generated map is written from.
std::span<const shell::CommandTable* const> command_tables();

// The limits and fixed ids the page relies on, as the core declares them: the generated map
// carries them to the page beside the commands.
std::span<const shell::SharedConstant> shared_constants();

// Registers the commands of every area with the dispatcher (the shell's own are already there).
void register_all_commands(shell::Shell& shell);

}  // namespace orlix::app
