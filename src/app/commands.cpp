#include "app/commands.hpp"

namespace orlix::app {

void register_all_commands(shell::Shell& shell) {
  // `greet` is answered by the dispatcher itself.
}

}  // namespace orlix::app
