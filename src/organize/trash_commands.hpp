#pragma once
#include "shell/command.hpp"

namespace orlix::organize {

// The asset trash commands: emptying the whole trash (with the focused-project watcher paused
// through the `TrashWatcherSwitch` state) and deleting chosen trashed assets.
const shell::CommandTable& trash_commands();

}  // namespace orlix::organize
