#pragma once
#include "shell/command.hpp"

namespace orlix::library {

// The statistics of a selection of collections or of a built-in view.
const shell::CommandTable& stats_commands();

}  // namespace orlix::library
