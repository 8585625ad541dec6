#pragma once
#include "shell/command.hpp"

namespace orlix::library {

// The asset library's commands: the paged listing, the id listing, the details, the selection
// figures, the asset types, the source check and the description.
const shell::CommandTable& library_commands();

}  // namespace orlix::library
