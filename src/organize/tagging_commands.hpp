#pragma once
#include "shell/command.hpp"

namespace orlix::organize {

// The tag commands: asset tags and project tags, listed, created or revived, linked, unlinked,
// soft-deleted and restored.
const shell::CommandTable& tagging_commands();

}  // namespace orlix::organize
