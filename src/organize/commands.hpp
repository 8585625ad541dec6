#pragma once
#include "shell/command.hpp"

namespace orlix::organize {

// The collection commands: the tree, memberships and the data-version stamp.
const shell::CommandTable& organize_commands();

}  // namespace orlix::organize
