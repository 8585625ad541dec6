#pragma once
#include "shell/command.hpp"

namespace orlix::library {

// The preview editor's commands: list, choose, add (from a file or from bytes) and delete an
// asset's preview pictures, and the open-file dialog. Adds and deletes stay inside the
// asset's metadata folder.
const shell::CommandTable& preview_commands();

}  // namespace orlix::library
