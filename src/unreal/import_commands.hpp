#pragma once
// The commands of the import into another project, the link-data explorer and the reveal in
// the file manager.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/reveal.hpp"
#include "shell/command.hpp"
#include "unreal/plugin_ping.hpp"

namespace orlix::unreal {

// The peers these commands reach outside the library: the running editors, the editor-side
// plug-in's port and the file manager. Managed once at start-up when the defaults do not
// serve (tests hand in an editor list, an ephemeral port, a recording opener); without it the
// commands use the defaults.
struct UnrealPeers {
  // The canonical `.uproject` paths that running editors have open; empty means the process
  // table's (`find_open_editor_projects`).
  std::function<std::vector<std::string>()> open_editor_paths;
  std::uint16_t plugin_port = kPluginPort;
  platform::RevealOpener opener = platform::reveal_in_file_manager;
};

const shell::CommandTable& import_commands();

}  // namespace orlix::unreal
