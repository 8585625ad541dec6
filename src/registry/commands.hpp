#pragma once
#include "shell/command.hpp"

namespace orlix::registry {

// The project registry's commands: registration, listings, validation, trash and favourites.
const shell::CommandTable& registry_commands();

}  // namespace orlix::registry
