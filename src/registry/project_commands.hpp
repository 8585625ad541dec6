#pragma once

namespace orlix::shell {
class Shell;
}

namespace orlix::registry {

// Registers the project list, validation, trash and favourite commands.
void register_project_commands(shell::Shell& shell);

}  // namespace orlix::registry
