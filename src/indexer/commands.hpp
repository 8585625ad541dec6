#pragma once
// The indexing commands and events.
#include "shell/command.hpp"

namespace orlix::shell {
class Shell;
}

namespace orlix::indexer {

const shell::CommandTable& indexer_commands();

}  // namespace orlix::indexer
