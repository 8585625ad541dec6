#pragma once
// The steps of start-up that fill the shell: database, managed states, commands, and what
// the door runs once it is up.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "ai/resource_manager.hpp"
#include "doors/process_restart.hpp"
#include "doors/update_manifest.hpp"
#include "doors/serve.hpp"
#include "app/context.hpp"
#include "app/events.hpp"
#include "db/startup.hpp"
#include "indexer/focused_watcher.hpp"
#include "organize/trash.hpp"
#include "shell/shell.hpp"
#include "doors/window_door.hpp"

namespace orlix::app {

// The shell's own background (the page's `--ov-app-bg`), which the window shows from its first
// frame, before the page has drawn.
inline constexpr const char* kShellBackground = "#080808";

// Database, shared states and the command table, in start-up order. Fatal failures end the
// process with exit code 101.
void start_core(shell::Shell& shell);

// Which library a start opens: the one kept beside the program, or a new one (`orlix
// --new-library`: the earlier files moved into a dated folder, a new library made).
enum class Library { Kept, New };

// How the window's start opens the core while its window shows: what the start does is told to
// `start_notice` ("opening" notices, then one "opened"), the library's lock may be taken already,
// and a fatal failure is told to `on_fatal` before the process ends.
struct CoreStart {
  db::CheckNoticeFn start_notice = {};
  std::shared_ptr<db::LibraryLock> lock = {};
  std::function<void(const std::string&)> on_fatal = {};
  Library library = Library::Kept;
  // A start with a page of its own (the window): the session's background work waits for its
  // first page as well as the delay, at most this long (db::StartOptions::first_page_wait).
  std::optional<std::chrono::milliseconds> first_page_wait = std::nullopt;
};
void start_core(shell::Shell& shell, const CoreStart& how);

// The updater and the process restart, which the page reaches through the shell operations.
void manage_shell_operations(shell::Shell& shell, const AppContext& context, std::filesystem::path executable,
                             std::shared_ptr<doors::ProcessRestart> restart);

// The HTTP client of the model's manifest and download: the updater's, under `policy`.
ai::HttpGet model_http(doors::UrlPolicy policy);

// Stops and joins the background threads (queue worker, watchers) before the shell goes.
void stop_core(shell::Shell& shell);

// The setup hook: creates the main window (when a window door is given) and wires the
// subsystems in. An error makes start-up fail.
std::expected<void, std::string> app_setup(shell::Shell& shell, doors::WindowDoor* door, const AppContext& context);
// The hook's two halves, for a window that shows before the core is ready: the main window, and
// the rest once the core has started.
std::expected<void, std::string> create_main_window(doors::WindowDoor& door, const AppContext& context);
std::expected<void, std::string> finish_setup(shell::Shell& shell);

// A close request or destruction of a window: announces the backup that the stop makes once
// the loop has ended (stop_library); never holds the close.
void on_window_event(shell::Shell& shell, doors::WindowEvent event);

// The loopback door has no window to close; its stop announces the backup the same way.
void on_serve_stopped(shell::Shell& shell);

// The last step of every normal stop, after stop_core: the library's copy and its
// stamp (db::LibrarySession::back_up_at_stop), with one line for its result; false when it failed.
bool stop_library(shell::Shell& shell);

// Emptying the trash silences the focused watcher while it deletes files on purpose, and
// afterwards sends "orlix-data-changed" (null) in its stead.
organize::TrashWatcherSwitch trash_watcher_switch(shell::Shell& shell, std::shared_ptr<indexer::WatcherState> watcher);

// The asset protocol's answer for one absolute path.
doors::AssetHandler asset_handler(shell::Shell& shell);

}  // namespace orlix::app
