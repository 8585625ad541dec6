#include "app/startup.hpp"

#include <memory>

#include "app/commands.hpp"
#include "db/startup.hpp"
#include "shell/app_state.hpp"
#include "util/log.hpp"

namespace orlix::app {

void start_core(shell::Shell& shell) {
  // Placeholders until the project registry's preview finder and the path utilities land.
  db::MigrationServices services{
      .find_project_preview = [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
      .normalize_path_for_storage = [](const std::string& path) { return path; }};
  std::shared_ptr<db::DbPool> pool = db::start_database(services);
  shell.manage(pool);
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
