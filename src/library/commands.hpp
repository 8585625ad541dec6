#pragma once
#include "shell/command.hpp"

namespace orlix::library {

// The asset library's read commands: the paged listing, the id listing and the details.
const shell::CommandTable& library_commands();

}  // namespace orlix::library
