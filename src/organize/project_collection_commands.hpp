#pragma once
#include "shell/command.hpp"

namespace orlix::organize {

// The project collection commands: the tree of the user's project folders and its members.
const shell::CommandTable& project_collection_commands();

}  // namespace orlix::organize
