#include "registry/commands.hpp"

#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "registry/project_favorites.hpp"
#include "registry/project_listing.hpp"
#include "registry/project_trash.hpp"
#include "registry/registration.hpp"
#include "registry/project_validator.hpp"
#include "shell/args.hpp"
#include "shell/asset_folders.hpp"
#include "shell/convention.hpp"
#include "util/log.hpp"

namespace orlix::registry {

namespace {

constexpr const char* kProjectsChanged = "projects-changed-event";

template <class T>
Json nullable(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <class T, class ToJson>
Json array_of(const std::vector<T>& items, ToJson to_json) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

Json project_json(const ProjectRecord& p) {
  return Json{{"id", p.id},
              {"name", p.name},
              {"path", p.path},
              {"engineVersion", nullable(p.engine_version)},
              {"indexedAt", nullable(p.indexed_at)},
              {"assetCount", p.asset_count},
              {"initialCollectionCreated", p.initial_collection_created},
              {"previewPath", nullable(p.preview_path)},
              {"isFavorite", p.is_favorite}};
}

Json indexed_project_json(const IndexedProjectSummary& p) {
  return Json{{"id", p.id}, {"name", p.name}, {"path", p.path}, {"asset_count", p.asset_count}};
}

Json deleted_project_json(const DeletedProjectRecord& p) {
  return Json{{"id", p.id},
              {"name", p.name},
              {"path", p.path},
              {"engineVersion", nullable(p.engine_version)},
              {"assetCount", p.asset_count},
              {"deletedAt", nullable(p.deleted_at)}};
}

std::int64_t project_id_arg(const shell::Invocation& call) {
  return shell::Args(call.name, call.args).req<std::int64_t>("projectId");
}

void get_projects_from_db(shell::Shell& shell, shell::Invocation& call) {
  shell::run_data_command<db::DbPool>(shell, call, [](db::PooledConnection& conn) -> shell::CommandResult {
    auto projects = list_projects(*conn);
    if (!projects) return std::unexpected(projects.error());
    return array_of(*projects, project_json);
  });
}

void get_all_projects(shell::Shell& shell, shell::Invocation& call) {
  shell::run_data_command<db::DbPool>(shell, call, [](db::PooledConnection& conn) -> shell::CommandResult {
    auto projects = list_projects_with_assets(*conn);
    if (!projects) return std::unexpected(projects.error());
    return array_of(*projects, indexed_project_json);
  });
}

void validate_projects(shell::Shell& shell, shell::Invocation& call) {
  log::out("[Validate Projects] 🔍 Starting validation...");
  shell::run_data_command<db::DbPool>(shell, call, [&shell](db::PooledConnection& conn) -> shell::CommandResult {
    auto validation = validate_all_projects(*conn);
    if (!validation) return std::unexpected(validation.error());
    auto gc = collect_dead_projects(*conn, kDefaultMaxAgeDays);
    if (!gc) return std::unexpected(gc.error());
    log::out("[Validate Projects] 📢 Emitting projects-changed-event");
    if (auto sent = shell.events().emit(kProjectsChanged, Json(nullptr)); !sent)
      log::err("[Validate Projects] Failed to emit event: {}", sent.error());
    return Json{{"total", validation->total},
                {"accessible", validation->accessible},
                {"inaccessible", validation->inaccessible},
                {"drive_disconnected", validation->drive_disconnected},
                {"gc_deleted", gc->soft_deleted},
                {"gc_skipped_cloud", gc->skipped_cloud}};
  });
}

void cleanup_dead_projects(shell::Shell& shell, shell::Invocation& call) {
  const std::int64_t max_age_days =
      shell::Args(call.name, call.args).opt<std::int64_t>("maxAgeDays").value_or(kDefaultMaxAgeDays);
  log::out("[Cleanup] 🗑️ Manual garbage collection (max age: {} days)...", max_age_days);
  shell::run_data_command<db::DbPool>(
      shell, call, [&shell, max_age_days](db::PooledConnection& conn) -> shell::CommandResult {
        auto gc = collect_dead_projects(*conn, max_age_days);
        if (!gc) return std::unexpected(gc.error());
        if (gc->soft_deleted > 0) (void)shell.events().emit(kProjectsChanged, Json(nullptr));
        return Json{{"checked", gc->checked},
                    {"deleted", gc->soft_deleted},
                    {"skipped_cloud", gc->skipped_cloud},
                    {"skipped_drive_disconnected", gc->skipped_drive}};
      });
}

void get_deleted_projects(shell::Shell& shell, shell::Invocation& call) {
  shell::run_data_command<db::DbPool>(shell, call, [](db::PooledConnection& conn) -> shell::CommandResult {
    auto projects = list_deleted_projects(*conn);
    if (!projects) return std::unexpected(projects.error());
    return array_of(*projects, deleted_project_json);
  });
}

void restore_project(shell::Shell& shell, shell::Invocation& call) {
  const std::int64_t id = project_id_arg(call);
  shell::run_data_command<db::DbPool>(shell, call, [id](db::PooledConnection& conn) -> shell::CommandResult {
    auto r = restore_deleted_project(*conn, id);
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  });
}

void empty_project_trash(shell::Shell& shell, shell::Invocation& call) {
  shell::run_data_command<db::DbPool>(shell, call, [](db::PooledConnection& conn) -> shell::CommandResult {
    auto count = purge_deleted_projects(*conn);
    if (!count) return std::unexpected(count.error());
    return Json(*count);
  });
}

void permanently_delete_project(shell::Shell& shell, shell::Invocation& call) {
  const std::int64_t id = project_id_arg(call);
  shell::run_data_command<db::DbPool>(shell, call, [id](db::PooledConnection& conn) -> shell::CommandResult {
    auto r = delete_trashed_project(*conn, id);
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  });
}

void delete_project(shell::Shell& shell, shell::Invocation& call) {
  const std::int64_t id = project_id_arg(call);
  log::out("[Delete Project] 🗑️ Deleting project id={}...", id);
  shell::run_data_command<db::DbPool>(shell, call, [&shell, id](db::PooledConnection& conn) -> shell::CommandResult {
    auto removed = remove_project(*conn, id);
    if (!removed) return std::unexpected(removed.error());
    if (*removed) {
      log::out("[Delete Project] ✅ Project {} deleted", id);
      (void)shell.events().emit(kProjectsChanged, Json(nullptr));
    } else {
      log::out("[Delete Project] ⚠️ Project {} not found", id);
    }
    return Json(*removed);
  });
}

void toggle_project_favorite(shell::Shell& shell, shell::Invocation& call) {
  const std::int64_t id = project_id_arg(call);
  shell::run_data_command<db::DbPool>(shell, call, [id](db::PooledConnection& conn) -> shell::CommandResult {
    auto state = flip_project_favorite(*conn, id);
    if (!state) return std::unexpected(state.error());
    return Json(*state);
  });
}

void upsert_project_in_db(shell::Shell& shell, shell::Invocation& call) {
  const shell::Args args(call.name, call.args);
  auto project_path = args.req<std::string>("projectPath");
  auto project_name = args.req<std::string>("projectName");
  auto engine_version = args.opt<std::string>("engineVersion");
  // Absent where no page is served (tests): then there is no scope to widen.
  auto scope = shell.try_state<shell::AssetFolders>();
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

void register_registry_commands(shell::Shell& shell) {
  shell.add_command("upsert_project_in_db", upsert_project_in_db);
  shell.add_command("get_projects_from_db", get_projects_from_db);
  shell.add_command("get_all_projects", get_all_projects);
  shell.add_command("validate_projects", validate_projects);
  shell.add_command("cleanup_dead_projects", cleanup_dead_projects);
  shell.add_command("get_deleted_projects", get_deleted_projects);
  shell.add_command("restore_project", restore_project);
  shell.add_command("empty_project_trash", empty_project_trash);
  shell.add_command("permanently_delete_project", permanently_delete_project);
  shell.add_command("delete_project", delete_project);
  shell.add_command("toggle_project_favorite", toggle_project_favorite);
}

}  // namespace orlix::registry
