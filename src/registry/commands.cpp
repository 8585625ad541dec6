/*
 * Connects the registry's commands to the functions that do their work. Handlers reach the
 * database through `call.conn` and pass an error on as text; those that announce a changed list do
 * so through `call.shell`, once the database work has succeeded. The table at the end binds each
 * handler to its public name, its argument names and the events it declares. Registering a project
 * is the one command here that opens a transaction itself, and it also lets the shell read the
 * project's data folder.
 */
#include "registry/commands.hpp"

#include "db/transaction.hpp"
#include "registry/events.hpp"
#include "registry/project_favorites.hpp"
#include "registry/project_listing.hpp"
#include "registry/project_trash.hpp"
#include "registry/project_validator.hpp"
#include "registry/registration.hpp"
#include "shell/asset_folders.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::registry {

namespace {

// What a validation run answers: the reachability figures and the garbage collection after it.
struct ProjectValidationReport {
  // The first four figures come from `validate_all_projects`, the last two from the collection
  // that follows it.
  std::uint64_t total = 0;
  std::uint64_t accessible = 0;
  std::uint64_t inaccessible = 0;
  std::uint64_t drive_disconnected = 0;
  // Projects this run's collection soft-deleted, taken from `soft_deleted` of its summary.
  std::uint64_t gc_deleted = 0;
  std::uint64_t gc_skipped_cloud = 0;
};
// Pairs each member with the name it has in the answer. A new field of the report has to be added
// here as well, or it is not described.
[[maybe_unused]] auto describe(std::type_identity<ProjectValidationReport>) {
  using R = ProjectValidationReport;
  return record<R>("ProjectValidationReport", field("total", &R::total), field("accessible", &R::accessible),
                   field("inaccessible", &R::inaccessible), field("drive_disconnected", &R::drive_disconnected),
                   field("gc_deleted", &R::gc_deleted), field("gc_skipped_cloud", &R::gc_skipped_cloud));
}

std::expected<std::vector<ProjectRecord>, std::string> get_projects_from_db(shell::DataCall& call) {
  return list_projects(call.conn);
}

std::expected<std::vector<IndexedProjectSummary>, std::string> get_all_projects(shell::DataCall& call) {
  return list_projects_with_assets(call.conn);
}

// Validates first and collects second, so the collection works on what validation has just stored.
// An error in either step ends the command before the event is sent, and what the earlier step did
// is not undone here.
std::expected<ProjectValidationReport, std::string> validate_projects(shell::DataCall& call) {
  log::out("[Validate Projects] 🔍 Starting validation...");
  const auto validation = ORLIX_TRY(validate_all_projects(call.conn));
  const auto gc = ORLIX_TRY(collect_dead_projects(call.conn, kDefaultMaxAgeDays));
  log::out("[Validate Projects] 📢 Emitting {}", kProjectsChanged.name);
  // By now the database work is done, so an event that cannot be sent is logged and the report is
  // still returned.
  if (auto sent = shell::emit_event(call.shell, kProjectsChanged, nullptr); !sent)
    log::err("[Validate Projects] Failed to emit event: {}", sent.error());
  return ProjectValidationReport{validation.total,        validation.accessible,
                                 validation.inaccessible, validation.drive_disconnected,
                                 gc.soft_deleted,         gc.skipped_cloud};
}

std::expected<ProjectGcSummary, std::string> cleanup_dead_projects(shell::DataCall& call,
                                                                   std::optional<std::int64_t> max_age_days) {
  // Only an absent age gets the default; a given 0 is passed on as 0.
  const std::int64_t days = max_age_days.value_or(kDefaultMaxAgeDays);
  log::out("[Cleanup] 🗑️ Manual garbage collection (max age: {} days)...", days);
  auto gc = ORLIX_TRY(collect_dead_projects(call.conn, days));
  // A run that soft-deleted nothing sends no event, and a failure to send is ignored because the
  // collection itself succeeded.
  if (gc.soft_deleted > 0) (void)shell::emit_event(call.shell, kProjectsChanged, nullptr);
  return gc;
}

std::expected<std::vector<DeletedProjectRecord>, std::string> get_deleted_projects(shell::DataCall& call) {
  return list_deleted_projects(call.conn);
}

std::expected<void, std::string> restore_project(shell::DataCall& call, std::int64_t project_id) {
  return restore_deleted_project(call.conn, project_id);
}

std::expected<std::uint64_t, std::string> empty_project_trash(shell::DataCall& call) {
  return purge_deleted_projects(call.conn);
}

std::expected<void, std::string> permanently_delete_project(shell::DataCall& call, std::int64_t project_id) {
  return delete_trashed_project(call.conn, project_id);
}

// An unknown id is not an error: the answer is false, with no event. True means the project was
// removed and the event was attempted.
std::expected<bool, std::string> delete_project(shell::DataCall& call, std::int64_t project_id) {
  log::out("[Delete Project] 🗑️ Deleting project id={}...", project_id);
  const bool removed = ORLIX_TRY(remove_project(call.conn, project_id));
  if (removed) {
    log::out("[Delete Project] ✅ Project {} deleted", project_id);
    (void)shell::emit_event(call.shell, kProjectsChanged, nullptr);
  } else {
    log::out("[Delete Project] ⚠️ Project {} not found", project_id);
  }
  return removed;
}

std::expected<bool, std::string> toggle_project_favorite(shell::DataCall& call, std::int64_t project_id) {
  return flip_project_favorite(call.conn, project_id);
}

// The arguments of `upsert_project_in_db`. Its structured binding takes the members by position,
// so a change of their order here must be repeated there.
struct ProjectEntry {
  shell::PathText project_path;
  std::string project_name;
  std::optional<std::string> engine_version;
};

std::expected<std::int64_t, std::string> upsert_project_in_db(shell::DataCall& call, ProjectEntry args) {
  const auto& [project_path, project_name, engine_version] = args;
  // Checked before the transaction begins, so a refused path never takes the database's write
  // lock.
  ORLIX_TRY(check_project_file(project_path));
  // Immediate takes the write lock at the start. Registration can then read and write without
  // another writer getting in between, and a busy database shows up here rather than halfway
  // through.
  auto tx = ORLIX_TRY_WITH(db::Transaction::begin(call.conn, db::Transaction::Kind::Immediate),
                           "Failed to start transaction: {}");
  // On any error the guard rolls back whatever registration did inside the transaction.
  const std::int64_t id = ORLIX_TRY_WITH(upsert_project(call.conn, project_name, project_path, engine_version),
                                         "Failed to upsert project: {}");
  // The commit comes before the folder is opened to the shell, so a registration that fails grants
  // no access. Without an AssetFolders state or a parent folder the grant is skipped and the
  // command still succeeds.
  ORLIX_TRY_WITH(tx.commit(), "Failed to commit transaction: {}");
  // The new project's pictures are readable at once, not only after the next start.
  if (auto folders = call.shell.try_state<shell::AssetFolders>())
    if (auto folder = link_data_folder_of(project_path)) folders->allow_dir(*folder);
  return id;
}

}  // namespace

// The table is built on the first call, under the language's guard for local statics, and later
// calls return the same object. The reference therefore stays valid until the program's statics
// are destroyed.
const shell::CommandTable& registry_commands() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("registry");
    // Shared by the three commands whose handlers emit this event. The declaration is separate
    // from the `emit_event` calls, so a handler that starts or stops emitting needs its entry
    // below changed too.
    const std::vector<shell::EmittedEvent> changes{kProjectsChanged};
    using shell::arg;
    // The keys tie each argument name to a member of ProjectEntry, whereas the simple commands
    // below name their parameters by position.
    t.data<&upsert_project_in_db>(
        "upsert_project_in_db",
        shell::keys(arg("projectPath", &ProjectEntry::project_path, "absolute path of an existing .uproject file"),
                    arg("projectName", &ProjectEntry::project_name, "display name"),
                    arg("engineVersion", &ProjectEntry::engine_version, "engine association, e.g. \"5.3\"")));
    t.data<&get_projects_from_db>("get_projects_from_db");
    t.data<&get_all_projects>("get_all_projects");
    t.data<&validate_projects>("validate_projects", {}, {.emits = changes});
    t.data<&cleanup_dead_projects>("cleanup_dead_projects", {{"maxAgeDays", "days in the trash before removal"}},
                                   {.emits = changes});
    t.data<&get_deleted_projects>("get_deleted_projects");
    t.data<&restore_project>("restore_project", {{"projectId"}});
    t.data<&empty_project_trash>("empty_project_trash");
    t.data<&permanently_delete_project>("permanently_delete_project", {{"projectId"}});
    t.data<&delete_project>("delete_project", {{"projectId"}}, {.emits = changes});
    t.data<&toggle_project_favorite>("toggle_project_favorite", {{"projectId"}});
    t.event(kProjectsChanged);
    return t;
  }();
  return table;
}

}  // namespace orlix::registry
