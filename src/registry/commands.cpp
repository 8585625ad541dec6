#include "registry/commands.hpp"

#include "db/pool.hpp"
#include "registry/registration.hpp"
#include "shell/args.hpp"
#include "shell/asset_scope.hpp"
#include "shell/convention.hpp"

namespace orlix::registry {

namespace {

void upsert_project_in_db(shell::Shell& shell, shell::Invocation& call) {
  const shell::Args args(call.name, call.args);
  auto project_path = args.req<std::string>("projectPath");
  auto project_name = args.req<std::string>("projectName");
  auto engine_version = args.opt<std::string>("engineVersion");
  // Absent where no page is served (tests): then there is no scope to widen.
  auto scope = shell.try_state<shell::AssetScope>();
  shell::run_data_command<db::DbPool>(
      shell, call,
      [project_path = std::move(project_path), project_name = std::move(project_name),
       engine_version = std::move(engine_version), scope](db::PooledConnection& lease) -> shell::CommandResult {
        if (auto r = check_project_file(project_path); !r) return std::unexpected(r.error());
        auto tx = db::Transaction::begin(*lease, db::Transaction::Kind::Immediate);
        if (!tx) return std::unexpected("Failed to start transaction: " + tx.error());
        // On any error the guard rolls back whatever registration did inside the transaction.
        auto id = upsert_project(*lease, project_name, project_path, engine_version);
        if (!id) return std::unexpected("Failed to upsert project: " + id.error());
        if (auto r = tx->commit(); !r) return std::unexpected("Failed to commit transaction: " + r.error());
        // The new project's pictures are readable at once, not only after the next start.
        if (scope)
          if (auto folder = link_data_folder_of(project_path)) scope->allow_dir(*folder);
        return Json(*id);
      });
}

}  // namespace

void register_registry_commands(shell::Shell& shell) { shell.add_command("upsert_project_in_db", upsert_project_in_db); }

}  // namespace orlix::registry
