#include "app/startup.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ai/ai_tagger.hpp"
#include "ai/commands.hpp"
#include "ai/resource_manager.hpp"
#include "ai/tag_writer.hpp"
#include "doors/http_fetch.hpp"
#include "indexer/ai_queue.hpp"
#include "app/commands.hpp"
#include "app/window_icon.hpp"
#include "app/events.hpp"
#include "platform/known_folders.hpp"
#include "doors/asset_scope.hpp"
#include "doors/shell_ops.hpp"
#include "indexer/export_log.hpp"
#include "indexer/focused_watcher.hpp"
#include "indexer/events.hpp"
#include "indexer/index_queue.hpp"
#include "indexer/location_watcher.hpp"
#include "indexer/project_hints.hpp"
#include "platform/machine_roots.hpp"
#include "indexer/signal_index.hpp"
#include "db/file.hpp"
#include "db/pool.hpp"
#include "db/janitor.hpp"
#include "db/sql.hpp"
#include "db/startup.hpp"
#include "organize/collections.hpp"
#include "organize/long_change.hpp"
#include "organize/trash.hpp"
#include "platform/file_ops.hpp"
#include "paths/path_utils.hpp"
#include "registry/project_files.hpp"
#include "registry/registration.hpp"
#include "shell/app_state.hpp"
#include "shell/asset_folders.hpp"
#include "unreal/discovery.hpp"
#include "unreal/discovery_commands.hpp"
#include "util/log.hpp"

namespace orlix::app {

namespace {
// How long a stop waits at most for the commands still running as the window went.
constexpr std::chrono::milliseconds kCommandsEndBeforeStop{1000};

// Switches of the original web control, kept as data: WebKitGTK has no equivalent flags.
constexpr const char* kBrowserArgs =
    "--disable-features=CalculateNativeWinOcclusion,msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows";

// The trash stamp's row and the built-in collections; a failure is printed and start-up goes on.
void ensure_collections(shell::Shell& shell) {
  auto pool = shell.try_state<db::DbPool>();
  if (!pool) {
    log::err("FATAL: DbPool state not found. Did you forget .manage(pool)?");
    std::exit(101);
  }
  auto conn = pool->get();
  if (!conn) {
    log::err("[Orlix] ❌ НЕВДАЧА ЕТАПУ 1: Не вдалося отримати з'єднання з пулу: {}", conn.error());
    return;
  }
  if (auto stamp = db::ensure_trash_stamp(**conn); !stamp)
    log::err("[Orlix] ❌ The trash stamp could not be made again: {}", stamp.error());
  if (auto r = organize::ensure_system_collections(**conn); r)
    log::out("[Orlix] ✅ System collections ready.");
  else
    log::err("[Orlix] ❌ Помилка створення системних колекцій: {}", r.error());
}

// The resource manifest lies on the download endpoint's host.
std::string manifest_url_of(const std::string& endpoint) {
  if (endpoint.empty()) return {};
  const auto scheme = endpoint.find("://");
  const auto path = scheme == std::string::npos ? std::string::npos : endpoint.find('/', scheme + 3);
  return endpoint.substr(0, path) + "/resources-manifest.json";
}

// Steps of start-up that turn tagging on when the model and the vocabulary are there.
std::expected<void, std::string> load_tagger(shell::Shell& shell) {
  const ai::TaggerPaths paths = ai::tagger_paths();
  log::out("[Orlix AI] 🔎 model_path={} (exists={}) | tags_path={} (exists={})", paths.model.string(),
           !paths.model.empty() && platform::metadata_readable(paths.model), paths.vocabulary.string(),
           !paths.vocabulary.empty() && platform::metadata_readable(paths.vocabulary));
  if (!ai::vocabulary_present(paths.vocabulary))
    log::out("[Orlix AI] ℹ️ {}: the model is not fetched", ai::kNoVocabulary);
  else if (!ai::installed_model_path())
    log::out(
        "[Orlix] ℹ️ AI-модель відсутня локально — тегування вимкнено до завантаження (resource_manager).");
  auto tagger = ai::AiTagger::create(paths.model, paths.vocabulary);
  if (!tagger) {
    log::err("[Orlix AI] ❌ AiTagger::new() ПОМИЛКА (тегування вимкнено): {}", tagger.error());
    return {};
  }
  log::out("[Orlix AI] ✅ AiTagger створено, enabled={}", tagger->enabled());
  if (!tagger->enabled()) return {};
  return ai::start_ai_writer(shell, shell.state<db::DbPool>(), std::move(*tagger));
}

// Every registered project's link-data folder joins the asset scope.
void allow_registered_projects(db::DbPool& pool, doors::AssetScope& scope) {
  auto conn = pool.get();
  if (!conn) return;
  auto stmt = (*conn)->prepare("SELECT path FROM projects");
  if (!stmt) return;
  for (const db::Statement& row : db::sql::Rows(*stmt)) {
    if (row.column_is_null(0)) continue;
    if (auto folder = registry::link_data_folder_of(row.column_text(0))) scope.allow_dir(*folder);
  }
}
}  // namespace

// The model's requests go through the updater's HTTP client, under the same address rules. A
// failure before the answer's body began is the request's (or its status's); later, the body's.
ai::HttpGet model_http(doors::UrlPolicy policy) {
  return [policy](const std::string& url, const ai::HttpLimits& limits,
                  const ai::HttpSink& sink) -> std::expected<void, ai::HttpFailure> {
    bool started = false;
    doors::FetchLimits fetch{.connect_timeout_s = limits.connect_timeout_s,
                             .total_timeout_s = limits.total_timeout_s,
                             .low_speed_bytes_per_s = limits.low_speed_bytes_per_s,
                             .low_speed_time_s = limits.low_speed_time_s,
                             .cap_without_length = limits.cap_without_length,
                             .policy = policy};
    doors::FetchSink fetch_sink{
        .started = [&](std::optional<std::uint64_t> length) -> std::expected<void, std::string> {
          started = true;
          if (sink.started) return sink.started(length);
          return {};
        },
        .chunk = sink.chunk};
    auto got = doors::http_get(url, fetch, fetch_sink);
    if (got) return {};
    const std::string& text = got.error();
    ai::HttpFailure failure{.text = text};
    if (!started) {
      long code = 0;
      if (text.starts_with("HTTP ") && text.size() > 5 &&
          std::all_of(text.begin() + 5, text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        code = std::stol(text.substr(5));
        failure.stage = ai::HttpFailure::Stage::Status;
        failure.status = code;
      }
    } else {
      failure.stage = ai::HttpFailure::Stage::Body;
      failure.too_large = text.starts_with("more bytes than the announced") || text.starts_with("more than ");
    }
    return std::unexpected(std::move(failure));
  };
}

void start_core(shell::Shell& shell) { start_core(shell, CoreStart{}); }

void start_core(shell::Shell& shell, const CoreStart& how) {
  // Pictures the page may read: collection covers and, as projects are registered, each
  // project's link-data folder.
  auto scope = std::make_shared<doors::AssetScope>();
  if (auto dir = platform::orlix_data_dir()) scope->allow_dir(*dir / "collection_covers");

  const db::CheckNoticeFn& told = how.start_notice;
  db::MigrationServices services{
      .find_project_preview = registry::find_project_preview,
      .normalize_path_for_storage = paths::normalize_path_for_storage,
      .undo_interrupted_changes = [told](db::Connection& conn) {
        if (!told) return organize::undo_interrupted_changes(conn);
        return organize::undo_interrupted_changes(
            conn, {}, [told](const std::string& command, std::size_t done, std::size_t total) {
              told({"opening", total == 0 ? fmt::format("Undoing the unfinished {} (Orlix View stopped in the middle "
                                                        "of it); the library opens once it is undone",
                                                        command)
                                          : fmt::format("Undoing the unfinished {}: {} of {} assets put back; the "
                                                        "library opens once it is undone",
                                                        command, done, total)});
            });
      }};
  // The check of the open library is shown in the window, not only on standard output.
  db::StartedLibrary library = db::start_database(
      services, {.check_notice =
                     [&shell](const db::CheckNotice& notice) {
                       (void)shell::emit_event(shell, kLibraryCheck, LibraryCheck{notice.state, notice.text});
                     },
                 .start_notice = how.start_notice,
                 .lock = how.lock,
                 .on_fatal = how.on_fatal,
                 .new_library = how.library == Library::New,
                 .first_page_wait = how.first_page_wait});
  std::shared_ptr<db::DbPool> pool = library.pool;
  shell.manage(pool);
  shell.manage(library.session);
  allow_registered_projects(*pool, *scope);
  shell.manage(scope);
  shell.manage(std::make_shared<shell::AssetFolders>(
      shell::AssetFolders{[scope](const std::filesystem::path& dir) { scope->allow_dir(dir); }}));
  shell.manage(std::make_shared<shell::AppState>());
  shell.manage(std::make_shared<ai::AiWorkers>());
  log::out("[Orlix] 📊 AppState ініціалізовано для cancellable scanning");
  shell.manage(indexer::start_index_queue(pool));
  log::out("[Orlix] 📋 IndexQueue ініціалізовано");
  shell.manage(std::make_shared<unreal::ScanJobs>());
  // The hint collection registers what the full project discovery finds.
  shell.manage(std::make_shared<indexer::ProjectDiscovery>(indexer::ProjectDiscovery{[] {
    std::vector<indexer::ScannedProject> hints;
    for (auto& p : unreal::scan_for_projects())
      hints.push_back(
          {std::move(p.name), std::move(p.path), std::move(p.engine_version), p.has_orlix_link, p.orlix_asset_count});
    return hints;
  }}));
  register_all_commands(shell);
}

void manage_shell_operations(shell::Shell& shell, const AppContext& context, std::filesystem::path executable,
                             std::shared_ptr<doors::ProcessRestart> restart) {
  doors::UpdaterConfig config{
      .endpoint = context.updater.endpoints.empty() ? std::string() : context.updater.endpoints.front(),
      .pubkey = context.updater.pubkey,
      .current = context.version,
      .executable = std::move(executable),
      .policy = context.allow_loopback_http ? doors::UrlPolicy::HttpsOrLoopbackHttp : doors::UrlPolicy::HttpsOnly};
  const auto policy = context.allow_loopback_http ? doors::UrlPolicy::HttpsOrLoopbackHttp : doors::UrlPolicy::HttpsOnly;
  if (auto manager = doors::package_manager_of(config.executable, config.dpkg_info))
    log::out("[Updater] 📦 Installed by {}: updates come from the package manager", *manager);
  shell.manage(std::make_shared<ai::ModelEndpoint>(ai::ModelEndpoint{
      manifest_url_of(context.resources_endpoint), model_http(policy), ai::tagger_paths().vocabulary}));
  // The library's two explicit choices, made from the window's card after it asked to confirm.
  auto new_library = [&shell]() -> std::expected<void, std::string> {
    auto session = shell.try_state<db::LibrarySession>();
    if (!session || !session->closed())
      return std::unexpected(std::string("A new library is chosen only while no file could be opened as the library"));
    auto moved = db::move_to_earlier_folder(session->db_path());
    if (!moved) return std::unexpected(moved.error());
    if (*moved) log::out("[Orlix] 📂 A new library, as asked: every earlier file is in {}", (*moved)->string());
    return {};
  };
  auto remove_set_aside = [&shell]() -> std::expected<std::string, std::string> {
    auto session = shell.try_state<db::LibrarySession>();
    if (!session) return std::unexpected(std::string("The library is not open"));
    return db::remove_set_aside_files(session->db_path());
  };
  shell.manage(std::make_shared<doors::ShellOperations>(doors::ShellOperations{
      std::make_shared<doors::Updater>(std::move(config)), std::move(restart), new_library, remove_set_aside}));
}

organize::TrashWatcherSwitch trash_watcher_switch(shell::Shell& shell, std::shared_ptr<indexer::WatcherState> watcher) {
  return {[watcher] { return indexer::set_focused_watch_paused(*watcher, true); },
          [watcher] { return indexer::set_focused_watch_paused(*watcher, false); },
          [&shell] { (void)shell::emit_event(shell, indexer::kOrlixDataChanged, nullptr); }};
}

std::expected<void, std::string> create_main_window(doors::WindowDoor& door, const AppContext& context) {
  log::out("[Orlix] 🪟 Створення головного вікна...");
  doors::WindowSpec spec;
  spec.title = context.product_name;
  for (const auto& picture : kWindowIcons)
    spec.icons.push_back({picture.size, {picture.rgba, picture.rgba + picture.size * picture.size * 4}});
  spec.app_id = context.identifier;
  spec.background = kShellBackground;
  spec.browser_args = kBrowserArgs;
  if (auto dir = platform::orlix_data_dir()) spec.data_dir = *dir / "WebView";
  if (auto dir = platform::cache_dir()) spec.cache_dir = *dir;
  if (auto r = door.create_window(spec); !r) {
    log::err("[Orlix] ❌ Помилка створення вікна: {}", r.error());
    return std::unexpected(r.error());
  }
  log::out("[Orlix] ✅ Головне вікно створено успішно з WebView2 флагами");
  return {};
}

std::expected<void, std::string> app_setup(shell::Shell& shell, doors::WindowDoor* door, const AppContext& context) {
  log::out("[Orlix] 🏁 Початок .setup()");
  if (door != nullptr)
    if (auto r = create_main_window(*door, context); !r) return r;
  return finish_setup(shell);
}

std::expected<void, std::string> finish_setup(shell::Shell& shell) {
  ensure_collections(shell);

  // The machine's project locations; start-up goes on without them.
  {
    auto roots = platform::MachineRoots::from_environment();
    auto entries = roots ? indexer::build_watch_list(*roots) : std::vector<indexer::WatchEntry>{};
    auto fsw = indexer::start_file_system_watcher(shell, indexer::FswDebounceSettings{}, entries);
    if (fsw) {
      if (*fsw) shell.manage(std::shared_ptr<indexer::FileSystemWatcher>(std::move(*fsw)));
      log::out("[Orlix] ✅ File System Watcher started");
    } else {
      log::err("[Orlix] ⚠️ Failed to start File System Watcher: {}", fsw.error());
    }
  }

  log::out(
      "[Orlix] ℹ️ Asset protocol: local pictures are served by the shell's built-in handler within the configured scope");
  log::out(
      "[Orlix] ℹ️ Для діагностики мережевих дисків перевірте логи при завантаженні превью");
  log::out(
      "[Orlix] ℹ️ Додано функцію convert_mapped_drive_to_unc для fallback на UNC шляхи");

  // The state is registered in every case, its sender empty until a writer starts.
  shell.manage(std::make_shared<indexer::AiState>());
  if (auto r = load_tagger(shell); !r) return std::unexpected(r.error());

  auto log_location = indexer::resolve_export_log();
  if (!log_location) return std::unexpected("Failed to init ExportWatcher: " + log_location.error());
  auto export_watcher = indexer::start_export_log_watcher(*log_location, shell);
  if (!export_watcher) return std::unexpected("Failed to start ExportWatcher: " + export_watcher.error());
  shell.manage(std::shared_ptr<indexer::ExportLogWatcher>(std::move(*export_watcher)));
  log::out("[Orlix] ✅ Export Log Watcher started");

  auto watcher_state = std::make_shared<indexer::WatcherState>(indexer::FocusedWatcher::create(shell));
  shell.manage(watcher_state);
  log::out("[Orlix] ✅ Focused Watcher initialized");
  shell.manage(std::make_shared<organize::TrashWatcherSwitch>(trash_watcher_switch(shell, watcher_state)));

  // Both listeners read the sender when an event arrives, not when they are registered, so
  // tagging that starts later (after a model download) reaches them too: each "app-ready"
  // starts one more start-up pass while tagging is on.
  auto listened = shell.events().listen(
      kAppReady.name, [&shell](const Json&) { ai::start_ai_resume(shell, shell.state<db::DbPool>()); });
  if (!listened) return std::unexpected(listened.error());
  // A page that loads after the library's check began is told where it stands.
  listened = shell.events().listen(kAppReady.name, [&shell](const Json&) {
    auto session = shell.try_state<db::LibrarySession>();
    if (!session) return;
    if (auto notice = session->last_check_notice();
        notice && (notice->state == "checking" || notice->state == "damaged" || notice->state == "closed" ||
                   notice->state == "unopened" || notice->state == "set-aside"))
      (void)shell::emit_event(shell, kLibraryCheck, LibraryCheck{notice->state, notice->text});
  });
  if (!listened) return std::unexpected(listened.error());
  listened = shell.events().listen(indexer::kExportBatchDetected.name, [&shell](const Json& payload) {
    indexer::on_export_batch_detected(shell, payload);
  });
  if (!listened) return std::unexpected(listened.error());
  return {};
}

void stop_core(shell::Shell& shell) {
  // A long change ends at its next part (the next start rolls it back), the window's as the door's.
  organize::cut_long_changes_short();
  // The start-up clean-up first: a stop never waits for it, and it runs again at the next start.
  if (auto session = shell.try_state<db::LibrarySession>()) session->stop_upkeep();
  // The background threads hold the shell (events, states): they end before it does.
  if (auto workers = shell.try_state<ai::AiWorkers>()) workers->stop();
  if (auto watcher = shell.try_state<indexer::FileSystemWatcher>()) watcher->stop();
  if (auto watcher = shell.try_state<indexer::ExportLogWatcher>()) watcher->stop();
  if (auto focused = shell.try_state<indexer::WatcherState>())
    if (auto guard = focused->watcher.lock()) indexer::stop_focused_watcher(**guard);
  if (auto scans = shell.try_state<unreal::ScanJobs>())
    if (auto state = shell.try_state<shell::AppState>()) scans->stop(*state);
  if (auto queue = shell.try_state<indexer::IndexQueue>()) queue->stop();
  // A command the page asked for just before the window went (a count it keeps, what a project
  // was last seen as) ends before the stop looks at the library: a write after that look would
  // leave the stop's record naming a file no longer there, and the next start would read it all.
  if (const std::size_t running = shell.blocking().wait_idle(kCommandsEndBeforeStop); running > 0)
    log::out("[Orlix] ⚠️ {} command(s) still running after {} ms; the stop goes on beside them", running,
             kCommandsEndBeforeStop.count());
}

void on_window_event(shell::Shell& shell, doors::WindowEvent event) {
  // The backup itself waits for the loop's end (stop_library): the window goes at once, and the
  // copy is made once every other writer has stopped.
  if (event == doors::WindowEvent::CloseRequested) {
    log::out("[Orlix] 🔒 Window close requested, creating backup...");
  } else {
    // From now on a start that waits for the library reads what this stop does.
    if (auto session = shell.try_state<db::LibrarySession>()) session->announce_stop();
    log::out("[Orlix] 🔒 Window destroyed, creating backup...");
  }
}

void on_serve_stopped(shell::Shell& shell) {
  if (auto session = shell.try_state<db::LibrarySession>()) session->announce_stop();
  log::out("[Orlix] 🔒 Serving stopped, creating backup...");
}

bool stop_library(shell::Shell& shell) {
  auto session = shell.try_state<db::LibrarySession>();
  if (!session) return true;
  // A failure never holds the stop back; it is said in the exit status.
  if (auto r = session->back_up_at_stop(); r) {
    log::out("[Orlix] ✅ Backup created successfully");
    return true;
  } else {
    log::err("[Orlix] ⚠️ Backup failed: {}", r.error());
    return false;
  }
}

doors::AssetHandler asset_handler(shell::Shell& shell) {
  auto scope = shell.state<doors::AssetScope>();
  return [scope](const std::string& path) { return scope->serve(path); };
}

}  // namespace orlix::app
