/*
 * Binds the indexing commands and events to one command table for the shell. The two data commands
 * work on the connection of their call: one runs the whole indexing pass before it answers, the
 * other looks up a stored project and hands a job to the queue. The two blocking commands scan for
 * projects and switch the focused watch. State such as the queue, the AI handles and the watcher
 * is fetched from the shell on each call, so nothing but the table itself lives here.
 */
#include "indexer/commands.hpp"

#include "db/pool.hpp"
#include "indexer/events.hpp"
#include "indexer/focused_watcher.hpp"
#include "indexer/incremental.hpp"
#include "indexer/index_queue.hpp"
#include "indexer/project_hints.hpp"
#include "registry/engine_version.hpp"
#include "registry/events.hpp"
#include "registry/pending_writes.hpp"
#include "registry/registration.hpp"
#include "shell/asset_folders.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::indexer {

namespace {

// Copies the AI state a pass needs, so that the pass does not go back to AiState for it. A sender
// that cannot be cloned ends the calling command with that error; `site` is handed on to
// clone_sender.
std::expected<AiHandles, std::string> clone_ai(shell::Shell& shell, std::string_view site) {
  auto state = shell.state<AiState>();
  AiHandles ai;
  ai.sender = ORLIX_TRY(clone_sender(*state, site));
  ai.pending = state->pending_count;
  ai.queued_ids = state->queued_ids;
  return ai;
}

struct ProjectToIndex {
  shell::PathText project_path;
  std::string project_name;
};

// Runs the pass inside the call, so the answer holds its real result. Pending UUID writes go
// first; their failures are logged and do not stop the pass. The change event is sent after the
// pass has succeeded, as a failed pass leaves through ORLIX_TRY before it.
std::expected<IndexResult, std::string> index_project(shell::DataCall& call, ProjectToIndex args) {
  const auto& [project_path, project_name] = args;
  const AiHandles ai = ORLIX_TRY(clone_ai(call.shell, "index_project"));
  const auto writes = registry::process_pending_uuid_writes(call.conn);
  if (writes.success != 0 || writes.failed != 0)
    log::out("[index_project] 📝 Pending UUID writes: {} success, {} failed", writes.success, writes.failed);
  const auto engine_version = registry::read_uproject_engine_version(project_path);
  IncrementalOptions options;
  // The queue is optional here: without one, `stopping` keeps its default value.
  if (auto queue = call.shell.try_state<IndexQueue>()) options.stopping = queue->stopping();
  auto result = ORLIX_TRY(
      index_project_incremental(call.conn, project_path, project_name, engine_version, ai, options));
  // The pass registered the project: its pictures are readable at once.
  if (auto folders = call.shell.try_state<shell::AssetFolders>())
    if (auto folder = registry::link_data_folder_of(project_path)) folders->allow_dir(*folder);
  (void)shell::emit_event(call.shell, kOrlixDataChanged, nullptr);
  return result;
}

// Queues a pass for a project that is already stored and answers without waiting for it. A failed
// prepare, a failed step and an id with no row all give an error that begins with "Project not
// found:".
std::expected<IndexResult, std::string> catch_up_project(shell::DataCall& call, std::int64_t project_id) {
  auto st = ORLIX_TRY_WITH(call.conn.prepare("SELECT path, name FROM projects WHERE id = ?"), "Project not found: {}");
  auto row = ORLIX_TRY_WITH(st.bind(1, project_id).step(), "Project not found: {}");
  if (!row) return std::unexpected(std::string("Project not found: Query returned no rows"));
  IndexJob job;
  job.project_path = st.column_text(0);
  job.project_name = st.column_text(1);
  job.engine_version = registry::read_uproject_engine_version(job.project_path);
  job.app = &call.shell;
  job.ai = ORLIX_TRY(clone_ai(call.shell, "catch_up_project"));
  // Copied before the job is moved into the queue, because the log lines and the answer below
  // still need the name.
  const std::string name = job.project_name;
  const bool queued = ORLIX_TRY(enqueue_project(*call.shell.state<IndexQueue>(), std::move(job)));
  if (queued)
    log::out("[CatchUp] 📥 Queued {} for indexing", name);
  else
    log::out("[CatchUp] ⏭️ {} already in queue, skipping", name);
  // Only the name is filled in. The other fields keep their defaults, as no pass has run yet, and
  // the answer is the same whether the job was added or was already waiting.
  IndexResult answer;
  answer.project_name = name;
  return answer;
}

// Answers the discovered paths at once; the merge and the queued passes follow on the pool.
std::expected<std::vector<std::string>, std::string> collect_project_hints(shell::Call& call) {
  // Without a discovery state or a scan function the list stays empty, and the collection is still
  // posted with nothing found.
  auto discovery = call.shell.try_state<ProjectDiscovery>();
  std::vector<ScannedProject> found;
  if (discovery && discovery->scan) found = discovery->scan();
  std::vector<std::string> paths;
  for (const auto& p : found) paths.push_back(utf8::lossy_per_invalid_part(p.path));
  // A failure here returns before the post, so neither the merge nor the queued passes start.
  const AiHandles ai = ORLIX_TRY(clone_ai(call.shell, "AI State"));
  shell::Shell& app = call.shell;
  // The job takes over `found`, which is why the paths were copied out above. It refers to the
  // shell itself, so the shell must outlive the posted work.
  app.blocking().post([&app, found = std::move(found), ai] { run_hint_collection(app, found, ai); });
  return paths;
}

// Runs on the blocking pool: stopping a watch joins its threads.
std::expected<void, std::string> switch_focused_project(shell::Call& call, shell::PathText project_path) {
  auto state = call.shell.state<WatcherState>();
  // The lock is held until start_focused_watcher returns, so two switches run one after the other.
  auto guard = state->watcher.lock();
  if (!guard) {
    log::err("[switch_focused_project] ⚠️ Failed to acquire lock on watcher_state (poisoned lock)");
    return std::unexpected(std::string("Poisoned lock in watcher_state"));
  }
  return start_focused_watcher(**guard, project_path);
}

}  // namespace

// Built on the first call and shared by later ones; the language makes that first build run once
// even when threads race for it.
const shell::CommandTable& indexer_commands() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("indexer");
    t.data<&index_project>(
        "index_project",
        shell::keys(shell::arg("projectPath", &ProjectToIndex::project_path, "the project's .uproject file"),
                    shell::arg("projectName", &ProjectToIndex::project_name)),
        {.emits = {kOrlixDataChanged}});
    // The listed events may come after the answer: this command only queues the job, and
    // kProjectIndexed is sent by the queue worker.
    t.data<&catch_up_project>("catch_up_project", {{"projectId"}},
                              {.emits = {kProjectIndexed, kOrlixDataChanged}, .pool_error = shell::PoolError::Bare});
    t.blocking<&collect_project_hints>("collect_project_hints", {},
                                       {.emits = {registry::kProjectsChanged, kOrlixDataChanged, kProjectIndexed}});
    t.blocking<&switch_focused_project>("switch_focused_project",
                                        {{"projectPath", "the focused project's .uproject path, or \"\" for none"}},
                                        {.emits = {kOrlixDataChanged}});
    t.event(kExportBatchDetected);
    t.event(kOrlixDataChanged);
    t.event(kAssetsUpdated);
    t.event(kProjectIndexed);
    t.event(kAiTagsAssigned);
    return t;
  }();
  return table;
}

}  // namespace orlix::indexer
