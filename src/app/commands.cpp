#include "app/commands.hpp"

#include <array>

#include "ai/commands.hpp"
#include "ai/events.hpp"
#include "app/maintenance_commands.hpp"
#include "indexer/commands.hpp"
#include "app/events.hpp"
#include "library/commands.hpp"
#include "library/cover_commands.hpp"
#include "library/preview_commands.hpp"
#include "library/stats_commands.hpp"
#include "organize/commands.hpp"
#include "organize/project_collection_commands.hpp"
#include "organize/tagging_commands.hpp"
#include "organize/trash_commands.hpp"
#include "registry/commands.hpp"
#include "unreal/discovery_commands.hpp"
#include "unreal/events.hpp"
#include "unreal/import_commands.hpp"

namespace orlix::app {

std::span<const shell::CommandTable* const> command_tables() {
  static const std::array<const shell::CommandTable*, 18> tables{
      &shell::core_commands(),          &maintenance_commands(),
      &registry::registry_commands(),   &organize::organize_commands(),
      &organize::tagging_commands(),    &organize::trash_commands(),
      &organize::project_collection_commands(),
      &indexer::indexer_commands(),     &library::library_commands(),
      &library::preview_commands(),     &library::cover_commands(),
      &library::stats_commands(),       &unreal::discovery_commands(),
      &unreal::import_commands(),       &unreal::unreal_events(),
      &ai::ai_events(),                 &ai::ai_commands(),
      &startup_events()};
  return tables;
}

void register_all_commands(shell::Shell& shell) {
  for (const auto* table : command_tables())
    if (table != &shell::core_commands()) shell::register_table(shell, *table);
}

}  // namespace orlix::app
