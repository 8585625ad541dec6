/*
 * Answers the page's "unreal" commands for finding projects, scanning, and indexing, and counts
 * the scans that run in the background. A streaming scan is registered under its id, posted to the
 * blocking pool, and reports through events rather than through the command's answer. Its cancel
 * flag is shared by the active_scans map and the job, so a cancel command and shutdown both reach
 * the scan through that map. ScanJobs, when present, brackets a posted job with begin and end,
 * which lets stop refuse newcomers, raise the flags and wait for the count to reach zero.
 */
#include "unreal/discovery_commands.hpp"

#include <memory>

#include "indexer/ai_queue.hpp"
#include "indexer/events.hpp"
#include "indexer/index_queue.hpp"
#include "registry/registration.hpp"
#include "shell/app_state.hpp"
#include "shell/asset_folders.hpp"
#include "unreal/scan_job.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::unreal {

namespace {

// A ScanSources placed in the shell's state wins over the machine's own, so the commands here can
// be pointed at other roots.
ScanSources sources_of(shell::Shell& app) {
  if (auto given = app.try_state<ScanSources>()) return *given;
  return machine_scan_sources();
}

std::expected<std::vector<ScannedProject>, std::string> scan_unreal_projects(shell::Call& call) {
  std::vector<ScannedProject> found;
  try {
    const ScanSources sources = sources_of(call.shell);
    found = *discover_projects(sources.roots ? &*sources.roots : nullptr, nullptr);
  } catch (const std::exception&) {
    found.clear();  // a failed discovery answers an empty list
  }
  // File names may hold bytes that are not valid UTF-8. They are replaced here, so a path in the
  // answer can differ from the name on disk.
  for (auto& p : found) p.path = utf8::lossy_per_invalid_part(p.path);
  return found;
}

// Removes the scan's entry unless a later scan under the same id has taken it over.
void unregister_scan(shell::AppState& state, const std::string& scan_id, const shell::CancelFlag& flag) {
  auto scans = state.active_scans->lock();
  if (!scans) {
    log::err("[Scanner] ⚠️ Failed to acquire write lock on active_scans (poisoned lock)");
    return;
  }
  auto it = (*scans)->find(scan_id);
  // The flags are compared as pointers: two scans with one id still own different flags, which
  // tells their entries apart.
  if (it != (*scans)->end() && it->second == flag) (*scans)->erase(it);
  log::out("[Scanner] 🧹 Unregistered scan: {}", scan_id);
}

void run_background_scan(shell::Shell& app, const std::string& scan_id, const shell::CancelFlag& flag) {
  auto state = app.state<shell::AppState>();
  const ScanEmit emit = [&app](const std::string& name, const Json& payload) {
    (void)app.events().emit(name, payload);  // a refused or failed send is dropped
  };
  std::optional<std::string> failure;  // the job's task ended abnormally
  std::expected<void, std::string> outcome;
  // An exception of the scan must not leave this function, or the entry would stay registered and
  // the caller's jobs->end() would be skipped, leaving ScanJobs::stop waiting.
  try {
    outcome = run_project_scan(emit, scan_id, *flag, app.try_state<db::DbPool>().get(), sources_of(app));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (failure) {
    log::err("[Scanner] ❌ Task join error: {} - {}", scan_id, *failure);
    // The page waits for a closing event of the scan; it gets the failure instead.
    emit(kScanError.name(scan_id), Json(*failure));
  } else if (outcome) {
    log::out("[Scanner] ✅ Background scan completed: {}", scan_id);
  } else {
    log::err("[Scanner] ❌ Scan error: {} - {}", scan_id, outcome.error());
    emit(kScanError.name(scan_id), Json(outcome.error()));
  }
  unregister_scan(*state, scan_id, flag);
}

std::expected<void, std::string> start_project_scan(shell::Call& call, std::string scan_id) {
  log::out("[Scanner] 🚀 Starting scan (Fire-and-Forget): {}", scan_id);
  // Events of an id outside the event-name alphabet could never be sent: the page would wait.
  if (!shell::EventBus::valid_name(kScanComplete.name(scan_id))) return std::unexpected("Invalid scan id: " + scan_id);
  auto state = call.shell.state<shell::AppState>();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Registered before begin and before posting: a cancel sent right after this command finds the
  // entry, and a scan that begin admits has its flag in the map before stop walks it.
  ORLIX_TRY(shell::register_scan(*state, scan_id, flag));
  auto jobs = call.shell.try_state<ScanJobs>();
  // Refused once stop has been called. The entry just made is taken back, since no job will run to
  // remove it.
  if (jobs && !jobs->begin()) {
    unregister_scan(*state, scan_id, flag);
    return {};
  }
  shell::Shell& app = call.shell;
  // The job holds the shell by reference, so the shell must outlive it; end() comes last, after
  // the job's final use of the shell.
  app.blocking().post([&app, scan_id = std::move(scan_id), flag, jobs] {
    run_background_scan(app, scan_id, flag);
    if (jobs) jobs->end();
  });
  return {};
}

std::expected<bool, std::string> cancel_project_scan(shell::Call& call, std::string scan_id) {
  log::out("[Scanner] 🛑 Cancelling scan: {}", scan_id);
  const bool found = ORLIX_TRY(shell::cancel_scan(*call.shell.state<shell::AppState>(), scan_id));
  // An unknown id is an error, never `false`, so a successful answer is always true.
  if (!found) return std::unexpected("Scan " + scan_id + " not found or already completed");
  return true;
}

std::expected<std::vector<OpenEditorProject>, std::string> get_open_unreal_projects(shell::Call& call) {
  try {
    const ScanSources sources = sources_of(call.shell);
    // A supplied open_editors function decides alone; the roots are searched only without one, and
    // with neither the list is empty.
    if (sources.open_editors) return sources.open_editors();
    return sources.roots ? find_open_editor_projects(*sources.roots) : std::vector<OpenEditorProject>{};
  } catch (const std::exception&) {
    return std::vector<OpenEditorProject>{};
  }
}

std::expected<std::vector<indexer::IndexResult>, std::string> index_all_projects(shell::Call& call) {
  log::out("[Orlix] 🚀 Початок індексації всіх проектів...");
  auto ai_state = call.shell.state<indexer::AiState>();
  indexer::AiHandles ai;
  ai.sender = ORLIX_TRY(indexer::clone_sender(*ai_state, "index_project"));
  ai.pending = ai_state->pending_count;
  ai.queued_ids = ai_state->queued_ids;
  indexer::IncrementalOptions options;
  if (auto queue = call.shell.try_state<indexer::IndexQueue>()) options.stopping = queue->stopping();
  auto folders = call.shell.try_state<shell::AssetFolders>();
  // A project the run registered serves its pictures at once.
  auto indexed = [&folders](const std::string& uproject) {
    if (!folders) return;
    if (auto folder = registry::link_data_folder_of(uproject)) folders->allow_dir(*folder);
  };
  // An error returns from here, so the data-changed event below is sent only after a run that gave
  // results.
  auto results = ORLIX_TRY(
      index_all_projects_body(*call.shell.state<db::DbPool>(), ai, sources_of(call.shell), options, indexed));
  (void)shell::emit_event(call.shell, indexer::kOrlixDataChanged, nullptr);
  return results;
}

}  // namespace

bool ScanJobs::begin() {
  std::lock_guard lock(mutex_);
  // Tested and counted under one lock, so stop cannot slip in between and miss a job. Each true
  // answer needs exactly one end().
  if (stopping_) return false;
  ++running_;
  return true;
}

void ScanJobs::end() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

void ScanJobs::stop(shell::AppState& state) {
  {
    std::lock_guard lock(mutex_);
    // Set before the flags are raised, so no scan can be admitted after the walk over the map. The
    // mutex is released during that walk, so the two locks are never nested here.
    stopping_ = true;
  }
  if (auto scans = state.active_scans->lock_shared())
    for (const auto& [id, flag] : **scans) flag->store(true);
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

const shell::CommandTable& discovery_commands() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("unreal");
    // Commands that walk disks or index are `blocking`; starting and cancelling only touch the
    // scan map and post work, so they run on the loop.
    t.blocking<&scan_unreal_projects>("scan_unreal_projects");
    t.on_loop<&start_project_scan>("start_project_scan",
                                   {{"scanId", "the page's id of the scan: letters, digits, '-', '/', ':' and '_'"}},
                                   {.emits = {kScanUpdate, kScanComplete, kScanCancelled, kScanError}});
    t.on_loop<&cancel_project_scan>("cancel_project_scan", {{"scanId"}});
    t.blocking<&get_open_unreal_projects>("get_open_unreal_projects");
    t.blocking<&index_all_projects>("index_all_projects", {}, {.emits = {indexer::kOrlixDataChanged}});
    t.event(kScanUpdate);
    t.event(kScanComplete);
    t.event(kScanCancelled);
    t.event(kScanError);
    return t;
  }();
  return table;
}

}  // namespace orlix::unreal
