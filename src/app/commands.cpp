#include "app/commands.hpp"

#include <array>

#include "ai/commands.hpp"
#include "ai/events.hpp"
#include "app/maintenance_commands.hpp"
#include "indexer/commands.hpp"
#include "app/events.hpp"
#include "library/commands.hpp"
#include "library/preview_commands.hpp"
#include "registry/commands.hpp"
#include "unreal/events.hpp"

namespace orlix::app {

std::span<const shell::CommandTable* const> command_tables() {
  static const std::array<const shell::CommandTable*, 10> tables{
      &shell::core_commands(),      &maintenance_commands(),        &registry::registry_commands(),
      &indexer::indexer_commands(), &library::library_commands(),   &library::preview_commands(),
      &unreal::unreal_events(),     &ai::ai_events(),               &ai::ai_commands(),
      &startup_events()};
  return tables;
}

void register_all_commands(shell::Shell& shell) {
  for (const auto* table : command_tables())
    if (table != &shell::core_commands()) shell::register_table(shell, *table);
}

}  // namespace orlix::app
