#include "app/startup.hpp"

#include <memory>

#include "app/commands.hpp"
#include "shell/app_state.hpp"
#include "util/log.hpp"

namespace orlix::app {

void start_core(shell::Shell& shell) {
  shell.manage(std::make_shared<shell::AppState>());
  log::out("[Orlix] 📊 AppState ініціалізовано для cancellable scanning");
  register_all_commands(shell);
}

void app_setup_serve(shell::Shell& shell) {}

void on_exit_serve(shell::Shell& shell) {}

shell::AssetHandler asset_handler(shell::Shell& shell) {
  return [](const std::string&) { return shell::AssetResponse{403, {}, {}}; };
}

}  // namespace orlix::app
