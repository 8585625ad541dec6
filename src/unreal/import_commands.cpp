/*
 * Backs the page's import and reveal commands: each handler turns its arguments into calls on the
 * import, editor and explorer code and answers a value or an error text. The conflict check and
 * the import canonicalize the target path and load the asset records through the same helper, then
 * part: one probes for existing files, the other plans and copies. Editor listing and folder
 * opening go through the peers held in the shell's state. The command table at the end binds the
 * handlers to their names and argument keys.
 */
#include "unreal/import_commands.hpp"

#include <exception>

#include "unreal/events.hpp"
#include "unreal/import.hpp"
#include "unreal/open_editors.hpp"
#include "unreal/orlix_explorer.hpp"
#include "util/ascii.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::unreal {

namespace {

// Answers a copy, so a handler works on its own peers; without registered state it gets a
// default-constructed set.
UnrealPeers peers_of(shell::Shell& shell) {
  if (auto peers = shell.try_state<UnrealPeers>()) return *peers;
  return UnrealPeers{};
}

std::vector<std::string> open_editor_paths(const UnrealPeers& peers) {
  // A listing that fails counts as no editor open.
  try {
    // A supplied listing wins; the scan for open editors runs only when that function is empty.
    if (peers.open_editor_paths) return peers.open_editor_paths();
    std::vector<std::string> paths;
    for (auto& editor : find_open_editor_projects()) paths.push_back(std::move(editor.path));
    return paths;
  } catch (const std::exception& e) {
    log::err("[Import] ⚠️ Running editors could not be listed: {}", e.what());
    return {};
  }
}

// The plugin is asked only once the target is found among the open editors, so a closed project
// answers "projectClosed" even if something answers on the plugin port.
std::expected<ImportReadiness, std::string> request_import(shell::Call& call, shell::PathText target_project_path) {
  const UnrealPeers peers = peers_of(call.shell);
  const std::string target = canonicalize_path_string(target_project_path);
  bool open = false;
  // Only the target is canonicalized here; listed paths are compared as they come, ignoring ASCII
  // case, so "C:/Demo/A.uproject" matches "c:/demo/a.uproject".
  for (const auto& path : open_editor_paths(peers))
    if (ascii::iequals(path, target)) {
      open = true;
      break;
    }
  if (!open) return ImportReadiness{"projectClosed"};
  return ImportReadiness{plugin_answers(peers.plugin_port) ? "ready" : "pluginDisabled"};
}

// The connection is used only inside the callback. The answered sources own their strings, so
// planning and copying can go on after it.
std::expected<ImportSources, std::string> load_sources(shell::Call& call, const std::vector<std::int64_t>& ids) {
  return shell::with_connection(call, [&](db::Connection& conn) { return load_import_sources(conn, ids); });
}

std::expected<ImportConflicts, std::string> check_import_conflicts(shell::Call& call,
                                                                   std::vector<std::int64_t> asset_ids,
                                                                   shell::PathText target_project_path) {
  const std::string target = canonicalize_path_string(target_project_path);
  log::out("[Import PreCheck] 🔍 Checking conflicts for {} assets -> {}", asset_ids.size(), target);
  // Loading comes before the target's folder is worked out, so when both would fail the caller
  // sees the load error.
  const ImportSources sources = ORLIX_TRY(load_sources(call, asset_ids));
  const ObjectPathSets sets = collect_import_object_paths(sources.records);
  const std::string content_root = ORLIX_TRY(target_content_root(target));
  ImportConflicts conflicts = find_import_conflicts(content_root, sets);
  log::out("[Import PreCheck] 📊 Found {} existing files out of {} total", conflicts.existing_files.size(),
           conflicts.total_files);
  return conflicts;
}

// perform_import unpacks these fields by position. The two flags share a type, so swapping them
// here alone would still compile and let the live refresh choice decide whether files are
// overwritten.
struct ImportRequest {
  std::vector<std::int64_t> asset_ids;
  shell::PathText target_project_path;
  bool live_refresh_preferred = false;
  bool overwrite_existing = false;
};

std::expected<ImportResult, std::string> perform_import(shell::Call& call, ImportRequest args) {
  const auto& [asset_ids, target_project_path, live_refresh_preferred, overwrite_existing] = args;
  const std::string target = canonicalize_path_string(target_project_path);
  log::out("[Import] 🎯 Target project: {} (live refresh: {}, overwrite: {})", target, live_refresh_preferred,
           overwrite_existing);
  // Checked first, so a bad target fails before any database work. Up to the plan, an error means
  // nothing was copied; from run_import on, failures are reported inside the ImportResult, which
  // is answered as a value.
  ORLIX_TRY(check_import_target(target));
  const ImportSources sources = ORLIX_TRY(load_sources(call, asset_ids));
  const ImportPlan plan = ORLIX_TRY(plan_import(target, sources));
  // A failed emission is ignored: the copy goes on and answers its result.
  return run_import(plan, overwrite_existing ? platform::ExistingTarget::Replace : platform::ExistingTarget::Keep,
                    [&](const ImportProgress& p) { (void)shell::emit_event(call.shell, kImportProgress, p); });
}

// A thrown standard exception does not leave the handler: its text goes to the log and into the
// answer built by failed_exploration.
std::expected<ExploreReport, std::string> explore_orlix_data(shell::Call& call, shell::PathText project_path) {
  try {
    return explore_link_data(project_path);
  } catch (const std::exception& e) {
    log::err("[Orlix] ⚠️ explore_orlix_data spawn failed: {}", e.what());
    return failed_exploration(e.what());
  }
}

std::expected<void, std::string> reveal_path_in_explorer(shell::Call& call, shell::PathText path) {
  const RevealTarget target = ORLIX_TRY(reveal_target_of_path(path));
  log::out("[Backend] 📂 Revealing path: {}", target.folder);
  ORLIX_TRY_WITH(peers_of(call.shell).opener({target.folder, target.item}), "Failed to open explorer: {}");
  return {};
}

std::expected<void, std::string> reveal_asset_in_explorer(shell::Call& call, std::int64_t asset_id) {
  // The pool's own text when no connection comes: the reveal adds no words of its own.
  const std::string folder = ORLIX_TRY(shell::with_connection(
      call, [&](db::Connection& conn) { return resolve_asset_reveal_path(conn, asset_id); }, shell::PoolError::Bare));
  // The folder may hold bytes that are not valid UTF-8, so only the logged text is made lossy; the
  // next step gets the original.
  log::out("[Backend] 📂 Revealing asset: {}", utf8::lossy_per_invalid_part(folder));
  const AssetRevealTarget target = ORLIX_TRY(reveal_target_of_asset_folder(folder));
  // No item is passed, only the folder. The prefix records which route was taken: with a fallback
  // target and the cause "denied", the error reads "Failed to open explorer (fallback): denied".
  if (auto opened = peers_of(call.shell).opener({target.folder, std::nullopt}); !opened)
    return std::unexpected((target.fallback ? "Failed to open explorer (fallback): " : "Failed to open explorer: ") +
                           opened.error());
  return {};
}

}  // namespace

const shell::CommandTable& import_commands() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const shell::CommandTable table = [] {
    shell::CommandTable t("unreal");
    t.blocking<&request_import>("request_import", {{"targetProjectPath", "the target project's .uproject"}});
    t.blocking<&check_import_conflicts>(
        "check_import_conflicts",
        {{"assetIds", "the selected assets; duplicates allowed"}, {"targetProjectPath", "the target .uproject"}});
    using shell::arg;
    t.blocking<&perform_import>(
        "perform_import",
        shell::keys(
            arg("assetIds", &ImportRequest::asset_ids, "the selected assets; duplicates allowed"),
            arg("targetProjectPath", &ImportRequest::target_project_path, "the target .uproject; must exist"),
            arg("liveRefreshPreferred", &ImportRequest::live_refresh_preferred, "only logged"),
            arg("overwriteExisting", &ImportRequest::overwrite_existing, "replace files already in the target")),
        {.emits = {kImportProgress}});
    t.blocking<&explore_orlix_data>("explore_orlix_data", {{"projectPath", "a project's .uproject"}});
    t.blocking<&reveal_asset_in_explorer>("reveal_asset_in_explorer", {{"assetId"}});
    t.blocking<&reveal_path_in_explorer>("reveal_path_in_explorer",
                                         {{"path", "a file or folder; a missing one shows its nearest ancestor"}});
    return t;
  }();
  return table;
}

}  // namespace orlix::unreal
