#pragma once
// The steps of start-up that fill the shell: database, managed states, commands, and what
// the door runs once it is up.
#include "shell/serve.hpp"
#include "shell/shell.hpp"

namespace orlix::app {

// Database, shared states and the command table, in start-up order. Fatal failures end the
// process with exit code 101.
void start_core(shell::Shell& shell);

// The setup hook of the loopback door (there is no window to create).
void app_setup_serve(shell::Shell& shell);
// What the loopback door runs when it stops.
void on_exit_serve(shell::Shell& shell);

// The asset protocol's answer for one absolute path.
shell::AssetHandler asset_handler(shell::Shell& shell);

}  // namespace orlix::app
