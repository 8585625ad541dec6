#pragma once
#include "shell/command.hpp"

namespace orlix::app {

// The library's upkeep commands: statistics, clearing, search-index rebuild, clean-up, the
// write-ahead log and the metadata backfill.
const shell::CommandTable& maintenance_commands();

}  // namespace orlix::app
