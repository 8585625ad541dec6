/*
 * Indexes one project incrementally when an export signal names it. `on_export_batch_detected`
 * takes the path from the payload and posts the work to the blocking pool, where
 * `run_signal_index` gathers the AI handles, runs the pass on a pooled connection and announces
 * the result. A pass that gave up on the database lock is handed to the index queue instead.
 */
#include "indexer/signal_index.hpp"

#include "db/pool.hpp"
#include "indexer/events.hpp"
#include "indexer/incremental.hpp"
#include "indexer/index_queue.hpp"
#include "paths/windows_form.hpp"
#include "registry/engine_version.hpp"
#include "registry/registration.hpp"
#include "shell/asset_folders.hpp"
#include "shell/command.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::indexer {

namespace {

// No AI state is not an error: the empty handles let indexing run without it. A state whose sender
// can't be cloned is one, and stops the run.
std::expected<AiHandles, std::string> current_ai(shell::Shell& app) {
  auto state = app.try_state<AiState>();
  if (!state) return AiHandles{};
  auto sender = clone_sender(*state, "Export Listener");
  if (!sender) return std::unexpected(sender.error());
  return AiHandles{*sender, state->pending_count, state->queued_ids};
}

}  // namespace

// A backslash separates folders only in a Windows-style path; elsewhere it may be part of a name.
// "C:\Work\Demo.v2.uproject" gives "Demo.v2", ".uproject" stays whole, and a path ending in a
// separator gives "Unknown".
std::string project_name_of(const std::string& uproject_path) {
  const auto cut = uproject_path.find_last_of(paths::is_windows_style(uproject_path) ? "/\\" : "/");
  std::string file = cut == std::string::npos ? uproject_path : uproject_path.substr(cut + 1);
  if (file == "." || file == "..") return "Unknown";
  // The stem: up to the last full stop, unless that stop begins the name.
  if (const auto dot = file.rfind('.'); dot != std::string::npos && dot != 0) file.resize(dot);
  if (file.empty() || !utf8::is_valid(file)) return "Unknown";
  return file;
}

bool run_signal_index(shell::Shell& app, const std::string& project_path) {
  auto pool = app.state<db::DbPool>();
  auto queue = app.try_state<IndexQueue>();
  auto ai = current_ai(app);
  if (!ai) {
    log::err("[Signal] ❌ Indexing failed: {}", ai.error());
    return false;
  }
  const std::string name = project_name_of(project_path);
  // Set by the pass through `options`, so it is declared outside the lambda to be read after it.
  bool gave_up = false;
  // The lease lives only inside the lambda, so the connection is given up before the queue or the
  // event is reached.
  auto result = [&]() -> std::expected<IndexResult, std::string> {
    auto lease = pool->get();
    if (!lease) return std::unexpected("Failed to get DB connection from pool: " + lease.error());
    const auto engine_version = registry::read_uproject_engine_version(project_path);
    IncrementalOptions options;
    if (queue) options.stopping = queue->stopping();
    options.gave_up_on_lock = &gave_up;
    return index_project_incremental(**lease, project_path, name, engine_version, *ai, options);
  }();
  if (!result) {
    log::err("[Signal] ❌ Indexing failed: {}", result.error());
    // Other errors are only logged. The answer is false even when the job was queued, as nothing
    // has been indexed yet.
    if (gave_up && queue) {
      auto engine_version = registry::read_uproject_engine_version(project_path);
      (void)queue->enqueue(IndexJob{project_path, name, engine_version, &app, *ai});
    }
    return false;
  }
  log::out("[Signal] ✅ Indexed: +{} inserted, ~{} updated, {} skipped", result->inserted, result->updated,
           result->skipped);
  if (auto folders = app.try_state<shell::AssetFolders>())
    if (auto folder = registry::link_data_folder_of(project_path)) folders->allow_dir(*folder);
  (void)shell::emit_event(app, kAssetsUpdated, project_path);
  return true;
}

void on_export_batch_detected(shell::Shell& app, const Json& payload) {
  if (!payload.is_string()) return;
  std::string path = payload.get<std::string>();
  log::out("[Signal] 🔄 Triggering incremental index for: {}", path);
  // The task owns its copy of the path, since `payload` may be gone when it runs; `app` is held by
  // reference and must outlive it.
  app.blocking().post([&app, path = std::move(path)] { (void)run_signal_index(app, path); });
}

}  // namespace orlix::indexer
