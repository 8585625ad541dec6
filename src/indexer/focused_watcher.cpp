/*
 * Turns file changes below one project's link-data folder into a single debounced
 * kOrlixDataChanged event. Notifications pass from the notifier's handler through a channel to an
 * event thread, which drops those that are paused or irrelevant and sends a bare signal through a
 * second channel to the emitter thread, where the quiet time is measured. Starting a watch always
 * stops the previous one first, so a start that fails or finds no folder leaves nothing watched.
 * The slot's mutex covers only the swap of the pointer, not the joining of threads.
 */
#include "indexer/focused_watcher.hpp"

#include <sys/stat.h>

#include <optional>
#include <thread>

#include "indexer/events.hpp"
#include "registry/registration.hpp"
#include "shell/command.hpp"
#include "util/ascii.hpp"
#include "util/channel.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::indexer {

namespace fs = std::filesystem;

namespace {
// Carries no data: the emitter needs only the moment a change came, not which file it was.
struct Signal {};
}  // namespace

// Both threads capture `this`, so the object must stay at one address from start() until its
// destructor has joined them; the slot therefore holds it by pointer.
class FocusedWatch {
 public:
  FocusedWatch(shell::Shell& app, fs::path folder, std::shared_ptr<std::atomic<bool>> paused)
      : app_(app), folder_(std::move(folder)), paused_(std::move(paused)) {}

  // Emitter first, then the notifier, then the event thread.
  std::expected<void, std::string> start() {
    auto [signal_tx, signal_rx] = Channel<Signal>::make();
    emitter_ = std::thread([this, rx = std::move(signal_rx)]() mutable { emitter(std::move(rx)); });
    auto [tx, rx] = Channel<platform::Notification>::make();
    // Where GCC 12 inlines the send into the handler, it takes the moved notification's paths for
    // maybe uninitialized as it destroys them: a false positive of its -Wmaybe-uninitialized (the
    // notification holds a change or an error, each whole).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    auto notifier = platform::Notifier::create([tx = std::move(tx)](platform::Notification n) mutable {
      if (!tx.send(std::move(n))) log::err("[FocusedWatcher] Channel error: {}", "receiver gone");
    });
#pragma GCC diagnostic pop
    // The emitter is already running when this or the watch call fails. Returning destroys the
    // local signal sender, which closes the emitter's channel, so the destructor can join that
    // thread.
    if (!notifier) return std::unexpected(notifier.error());
    if (auto r = (*notifier)->watch(folder_, platform::WatchDepth::Recursive); !r) return std::unexpected(r.error());
    notifier_ = std::move(*notifier);
    events_ = std::thread(
        [this, rx = std::move(rx), tx = std::move(signal_tx)]() mutable { loop(std::move(rx), std::move(tx)); });
    return {};
  }

  ~FocusedWatch() {
    // The notifier's handler holds the notification sender; the event thread holds the signal
    // sender. With the notifier gone both channels close in turn.
    notifier_.reset();
    if (events_.joinable()) events_.join();
    if (emitter_.joinable()) emitter_.join();
  }

 private:
  void loop(Channel<platform::Notification>::Receiver rx, Channel<Signal>::Sender signals) {
    log::out("[FocusedWatcher] 🎯 Event loop started for: {}", folder_.string());
    while (auto n = rx.recv()) {
      // Notifications are still taken from the channel during a pause and then discarded, errors
      // included, so nothing is replayed on resume. A signal sent before the pause still leads to
      // its emission.
      if (paused_->load()) continue;
      if (!*n) {
        log::err("[FocusedWatcher] Error: {}", n->error());
        continue;
      }
      if (is_relevant_link_data_change(**n)) {
        log::out("[FocusedWatcher] 📁 Change detected in OrlixLinkData");
        (void)signals.send(Signal{});
      }
    }
    log::out("[FocusedWatcher] 🛑 Loop ended for {}", folder_.string());
  }

  void emitter(Channel<Signal>::Receiver rx) {
    // Time of the latest signal not yet emitted; empty when nothing is pending, which keeps an
    // idle emitter silent.
    std::optional<std::chrono::steady_clock::time_point> last;
    while (true) {
      // The quiet time is checked only when a tick passes without a signal. With signals at 0 and
      // 300 ms, `last` ends at 300, the waits time out at about 400, 500 and so on, and one event
      // goes out at about 800 ms.
      auto got = rx.recv_for(kFocusedTick);
      if (got) {
        last = std::chrono::steady_clock::now();
        continue;
      }
      if (got.error() == RecvError::Closed) return;  // a pending emission goes with the watch
      if (last && std::chrono::steady_clock::now() - *last >= kFocusedQuietTime) {
        (void)shell::emit_event(app_, kOrlixDataChanged, nullptr);
        last.reset();
      }
    }
  }

  shell::Shell& app_;
  fs::path folder_;
  std::shared_ptr<std::atomic<bool>> paused_;
  std::unique_ptr<platform::Notifier> notifier_;
  std::thread emitter_;
  std::thread events_;
};

// Defined here rather than in the header because destroying the unique_ptr needs the complete
// FocusedWatch.
ActiveWatcherSlot::ActiveWatcherSlot() = default;
ActiveWatcherSlot::~ActiveWatcherSlot() = default;

bool is_relevant_link_data_change(const platform::ChangeEvent& event) {
  if (event.kind == platform::ChangeKind::Access) return false;
  for (const auto& p : event.paths) {
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    // A name without a dot, or whose only dot leads it, has no extension: ".json" is passed over,
    // while "Chair.JSON" counts. Only the last extension matters, so "a.json.tmp" does not count.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string ext = ascii::to_lower(name.substr(dot + 1));
    if (ext == "json" || ext == "png" || ext == "jpg" || ext == "jpeg") return true;
  }
  return false;
}

void stop_focused_watcher(FocusedWatcher& watcher) {
  // Declared outside the locked block so that the watch outlives the lock: joining can take as
  // long as an event in progress, and the mutex is not held for that.
  std::unique_ptr<FocusedWatch> old;
  {
    std::lock_guard lock(watcher.active_watcher().mutex);
    if (!watcher.active_watcher().watch) return;
    log::out("[FocusedWatcher] ⏹️ Stopping previous watcher");
    old = std::move(watcher.active_watcher().watch);
  }
  old.reset();  // joins its threads
}

std::expected<void, std::string> start_focused_watcher(FocusedWatcher& watcher, const std::string& project_path) {
  stop_focused_watcher(watcher);
  if (project_path.empty()) {
    log::out("[FocusedWatcher] ⏸️ No project selected, watcher paused");
    return {};
  }
  const auto link = registry::link_data_folder_of(project_path);
  const auto folder = registry::project_folder_of(project_path);
  if (!link || !folder || *folder == project_path) return std::unexpected(std::string("Invalid project path"));
  struct stat st {};
  // A project without the folder is a success with no watch. Nothing here looks for the folder
  // later, so watching it takes another call of this function.
  if (::stat(link->c_str(), &st) != 0) {
    log::out("[FocusedWatcher] ⚠️ OrlixLinkData not found at {}, watcher paused.", *link);
    return {};
  }
  log::out("[FocusedWatcher] 🔭 Watching: {}", *link);
  auto watch = std::make_unique<FocusedWatch>(watcher.app(), fs::path(*link), watcher.paused());
  ORLIX_TRY(watch->start());
  // Receives whatever another call may have put in the slot since the stop above; it is destroyed,
  // and its threads joined, after the lock is released.
  std::unique_ptr<FocusedWatch> old;
  {
    std::lock_guard lock(watcher.active_watcher().mutex);
    old = std::exchange(watcher.active_watcher().watch, std::move(watch));
  }
  return {};
}

std::expected<void, std::string> set_focused_watch_paused(WatcherState& state, bool paused) {
  auto guard = state.watcher.lock();
  if (!guard) {
    log::err("[Watcher] ⚠️ Failed to acquire lock on watcher_state (poisoned lock)");
    return std::unexpected(std::string("Poisoned lock in watcher_state"));
  }
  (*guard)->paused()->store(paused);
  if (paused)
    log::out("[FocusedWatcher] ⏸️ Paused");
  else
    log::out("[FocusedWatcher] ▶️ Resumed");
  return {};
}

}  // namespace orlix::indexer
