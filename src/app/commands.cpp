#include "app/commands.hpp"

#include "app/maintenance_commands.hpp"
#include "registry/commands.hpp"

namespace orlix::app {

void register_all_commands(shell::Shell& shell) {
  // `greet` is answered by the dispatcher itself.
  register_maintenance_commands(shell);
  registry::register_registry_commands(shell);
}

}  // namespace orlix::app
