#pragma once
// The focused-project watcher: watches the `OrlixLinkData` folder of the project the user is
// looking at, recursively, and emits "orlix-data-changed" half a second after its metadata
// files and previews stop changing. It starts idle, with no project watched; at most one
// project is watched at a time.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/notifier.hpp"
#include "shell/poison.hpp"

namespace orlix::shell {
class Shell;
}

namespace orlix::indexer {

// The watch of one folder: the notifier, its event thread and its emitter thread. Dropping it
// ends the watch and joins both threads; a pending emission is dropped with it.
class FocusedWatch;

// The `active_watcher` slot, with a lock of its own (always taken after "watcher_state").
struct ActiveWatcherSlot {
  // Guards watch.
  std::mutex mutex;
  std::unique_ptr<FocusedWatch> watch;
  ActiveWatcherSlot();
  ~ActiveWatcherSlot();
};

class FocusedWatcher {
 public:
  static FocusedWatcher create(shell::Shell& app) { return FocusedWatcher(app); }

  shell::Shell& app() const { return *app_; }
  // Set by the asset-trash emptying while it deletes files: notifications are then dropped.
  std::shared_ptr<std::atomic<bool>> paused() const { return paused_; }
  ActiveWatcherSlot& active_watcher() const { return *active_; }

 private:
  explicit FocusedWatcher(shell::Shell& app) : app_(&app) {}
  shell::Shell* app_;
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ActiveWatcherSlot> active_ = std::make_shared<ActiveWatcherSlot>();
};

// The managed state: one mutex over the watcher, named "watcher_state" in messages.
struct WatcherState {
  explicit WatcherState(FocusedWatcher w) : watcher(std::move(w)) {}
  shell::Poisonable<FocusedWatcher> watcher;
};

// Stops the current watch, then watches the project's link-data folder (none for an empty
// path or a project without one). Errors: "Invalid project path", the notifier's text.
std::expected<void, std::string> start_focused_watcher(FocusedWatcher& watcher, const std::string& project_path);
void stop_focused_watcher(FocusedWatcher& watcher);

// Silences (or lets speak again) every watcher of the state while files are deleted on
// purpose: under the "watcher_state" lock, the shared pause flag is set or cleared and
// "[FocusedWatcher] ⏸️ Paused" or "[FocusedWatcher] ▶️ Resumed" printed. A poisoned lock prints
// "[Watcher] ⚠️ Failed to acquire lock on watcher_state (poisoned lock)" and answers
// "Poisoned lock in watcher_state".
std::expected<void, std::string> set_focused_watch_paused(WatcherState& state, bool paused);

// Metadata files and previews, by name: a .json, .png, .jpg or .jpeg path in any letter case.
bool is_relevant_link_data_change(const platform::ChangeEvent& event);

// How long the emitter waits after the last relevant change, and how often it looks.
inline constexpr auto kFocusedQuietTime = std::chrono::milliseconds(500);
inline constexpr auto kFocusedTick = std::chrono::milliseconds(100);

}  // namespace orlix::indexer
