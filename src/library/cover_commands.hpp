#pragma once
#include "shell/command.hpp"

namespace orlix::library {

// The collection cover commands: set a cover from a file or from bytes, remove it.
const shell::CommandTable& cover_commands();

}  // namespace orlix::library
