/*
 * Turns raw file notifications into projects-changed events with two threads. The notifier's
 * handler only passes each notification to a channel; the event thread filters them, signals the
 * debouncer and emits at once if the leading interval has passed, while the debouncer emits when
 * the signals have been quiet for the trailing interval. On the signal channel `false` means a
 * change and `true` means stop. Shutdown follows the same path: dropping the notifier closes the
 * first channel, the event thread then sends the stop signal, and both threads end.
 */
#include "indexer/location_watcher.hpp"

#include <optional>
#include <system_error>

#include "registry/events.hpp"
#include "shell/command.hpp"
#include "util/channel.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace orlix::indexer {

namespace fs = std::filesystem;

namespace {

using registry::kProjectsChanged;

// Wall-clock time in the unit of `last_leading_emit_ns`. Unlike the debouncer's steady clock it
// can be set back, which `event_loop` allows for.
std::uint64_t wall_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Whole seconds, rounded towards zero: 1500 ms gives `1s`.
std::string seconds_text(std::chrono::nanoseconds d) {
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Adds the place under its resolved path. One that is missing or cannot be resolved is left out
// silently; the error codes keep the filesystem calls from throwing for it. `line` is a format
// text with one `{}` for the path.
void add_entry(std::vector<WatchEntry>& list, const fs::path& path, platform::WatchDepth depth, std::string_view line) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return;
  log::out("{}", fmt::format(fmt::runtime(line), canonical.string()));
  list.push_back({canonical, depth});
}

void debouncer(Channel<bool>::Receiver rx, shell::Shell& app, std::chrono::nanoseconds trailing) {
  log::out("[FSW Debouncer] 🎯 Trailing edge debouncer started");
  std::optional<std::chrono::steady_clock::time_point> last;
  while (true) {
    // The short wait lets the quiet time be checked when no signal comes, so a trailing event can
    // be about 100 ms late.
    auto got = rx.recv_for(std::chrono::milliseconds(100));
    if (got) {
      // Stopping ends the loop at once: a burst still being collected gets no trailing event.
      if (*got) {
        log::out("[FSW Debouncer] 🛑 Stop signal received");
        break;
      }
      // Each change starts the quiet time afresh: with a trailing interval of 2 s, changes at 0, 1
      // and 2.5 s give one event at about 4.5 s.
      last = std::chrono::steady_clock::now();
      continue;
    }
    if (got.error() == RecvError::Closed) {
      log::out("[FSW Debouncer] 📡 Channel disconnected");
      break;
    }
    if (last && std::chrono::steady_clock::now() - *last >= trailing) {
      log::out("[FSW] 🔄 Trailing emit (all changes collected)");
      if (auto r = shell::emit_event(app, kProjectsChanged, nullptr); !r)
        log::err("[FSW] ⚠️ Failed to emit trailing event: {}", r.error());
      // Cleared so that one burst gives one trailing event; the next change sets it again.
      last.reset();
    }
  }
  log::out("[FSW Debouncer] 🛑 Debouncer thread exited");
}

void event_loop(Channel<platform::Notification>::Receiver rx, Channel<bool>::Sender signals, shell::Shell& app,
                FswDebounceSettings settings) {
  log::out("[FSW] 🎯 Event loop started");
  while (true) {
    auto got = rx.recv_for(std::chrono::seconds(5));
    if (!got) {
      // A timeout just starts another wait. The loop ends when the channel closes, which happens
      // once the notifier and the sender in its handler are gone.
      if (got.error() == RecvError::Timeout) continue;
      log::out("[FSW] 📡 Channel closed, stopping watcher");
      (void)signals.send(true);
      log::out("[FSW] 🛑 Watcher thread exited");
      return;
    }
    if (!*got) {
      log::err("[FSW] ⚠️ Watcher error: {}", got->error());
      continue;
    }
    // A relevant change is signalled before the leading limit is checked, so one that comes too
    // soon for a leading event still leads to the trailing one.
    if (!is_relevant_location_change(**got)) continue;
    (void)signals.send(false);
    const std::uint64_t now = wall_ns();
    const std::uint64_t last = settings.last_leading_emit_ns->load();
    // If the clock was set back, the unsigned subtraction would wrap to a huge value and emit on
    // each change; zero holds leading events back until the clock has passed the stored time
    // again. The initial stored value of 0 lets the first change through.
    const std::uint64_t elapsed = now > last ? now - last : 0;
    if (elapsed <= static_cast<std::uint64_t>(settings.leading_interval.count())) continue;
    settings.last_leading_emit_ns->store(wall_ns());
    log::out("[FSW] ⚡ Leading emit (quick response)");
    if (auto r = shell::emit_event(app, kProjectsChanged, nullptr); !r)
      log::err("[FSW] ⚠️ Failed to emit leading event: {}", r.error());
  }
}

}  // namespace

std::vector<WatchEntry> build_watch_list(const platform::MachineRoots& roots) {
  std::vector<WatchEntry> list;
  add_entry(list, roots.local_app_data() / "UnrealEngine", platform::WatchDepth::Recursive,
            "[FSW] 📂 Watching UE Config (LOCALAPPDATA): {}");
  add_entry(list, roots.native_unreal_config(), platform::WatchDepth::Recursive,
            "[FSW] 📂 Watching UE Config (LOCALAPPDATA): {}");
  add_entry(list, roots.local_app_data() / "EpicGamesLauncher" / "Saved" / "Config", platform::WatchDepth::Recursive,
            "[FSW] 📂 Watching Launcher Config: {}");
  add_entry(list, roots.roaming_app_data() / "UnrealEngine", platform::WatchDepth::Recursive,
            "[FSW] 📂 Watching UE Config (APPDATA): {}");
  add_entry(list, roots.program_data() / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests",
            platform::WatchDepth::OneFolder, "[FSW] 📂 Watching Manifests: {}");
  // The OneDrive folder is considered only when the machine has an Unreal projects path;
  // `add_entry` then checks each for existence.
  if (auto projects = roots.unreal_projects()) {
    add_entry(list, *projects, platform::WatchDepth::Recursive, "[FSW] 📂 Watching Unreal Projects: {}");
    add_entry(list, roots.onedrive_projects(), platform::WatchDepth::Recursive,
              "[FSW] 📂 Watching OneDrive Projects: {}");
  }
  return list;
}

// One matching path is enough. The kind and the exact file name decide together: creating
// `A.uproject` counts but modifying it does not, and `EditorSettings.ini` counts when modified but
// not when created.
bool is_relevant_location_change(const platform::ChangeEvent& event) {
  for (const auto& p : event.paths) {
    const std::string name = p.filename().string();
    if (name.empty() || !utf8::is_valid(name)) continue;
    // Temporary, lock and backup names are passed over before the kind is looked at, so
    // `~A.uproject` does not count despite its ending. The size test keeps a lone `#` from
    // matching as both start and end.
    if (name.ends_with(".tmp") || name.ends_with(".lock") || name.starts_with("~") || name.starts_with(".#") ||
        (name.size() >= 2 && name.starts_with("#") && name.ends_with("#")))
      continue;
    switch (event.kind) {
      case platform::ChangeKind::Create:
      case platform::ChangeKind::Remove:
        if (name.ends_with(".uproject") || name.ends_with(".mancpn")) return true;
        break;
      case platform::ChangeKind::Modify:
        if (name == "EditorSettings.ini" || name == "GameUserSettings.ini") return true;
        break;
      default: break;
    }
  }
  return false;
}

FileSystemWatcher::~FileSystemWatcher() { stop(); }

// Joining before the reset would wait forever, as the event thread ends only when its channel
// closes. A second call, such as the destructor's after an explicit stop, finds nothing left to
// do.
void FileSystemWatcher::stop() {
  notifier_.reset();  // closes the notification channel: the event thread stops the debouncer
  if (events_.joinable()) events_.join();
  if (debouncer_.joinable()) debouncer_.join();
}

// Both threads keep a reference to `app`, so the shell must outlive the watcher or at least its
// `stop`.
std::expected<std::unique_ptr<FileSystemWatcher>, std::string> start_file_system_watcher(
    shell::Shell& app, FswDebounceSettings settings, const std::vector<WatchEntry>& entries) {
  if (entries.empty()) {
    log::out("[FSW] ⚠️ No paths to watch, FSW disabled");
    return nullptr;
  }
  log::out("[FSW] 🔍 Initializing File System Watcher (Leading+Trailing Debounce)...");
  log::out("[FSW] 📂 Watching {} locations:", entries.size());
  for (const auto& e : entries)
    log::out("[FSW]   - {} ({})", e.path.string(),
             e.depth == platform::WatchDepth::Recursive ? "recursive" : "non-recursive");
  auto [tx, rx] = Channel<platform::Notification>::make();
  auto [signal_tx, signal_rx] = Channel<bool>::make();
  // Where GCC 12 inlines the send into the handler, it takes the moved notification's paths for
  // maybe uninitialized as it destroys them: a false positive of its -Wmaybe-uninitialized (the
  // notification holds a change or an error, each whole).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  auto notifier = platform::Notifier::create([tx = std::move(tx)](platform::Notification n) mutable {
    if (!tx.send(std::move(n))) log::err("[FSW] ⚠️ Failed to send event: {}", "receiver gone");
  });
#pragma GCC diagnostic pop
  if (!notifier) return std::unexpected("Failed to create watcher: " + notifier.error());
  // A place that cannot be watched is logged and passed over; the watcher starts even if that
  // happens to all of them. The channel already exists, so a change reported before the event
  // thread runs has somewhere to go.
  for (const auto& e : entries) {
    if (auto r = (*notifier)->watch(e.path, e.depth); r)
      log::out("[FSW] ✅ Watching: {}", e.path.string());
    else
      log::err("[FSW] ⚠️ Failed to watch {}: {}", e.path.string(), r.error());
  }
  // Made with `new` because the constructor is private: this function is a friend,
  // `std::make_unique` is not.
  std::unique_ptr<FileSystemWatcher> watcher(new FileSystemWatcher());
  watcher->notifier_ = std::move(*notifier);
  const auto trailing = settings.trailing_interval;
  watcher->debouncer_ = std::thread(
      [rx = std::move(signal_rx), &app, trailing]() mutable { debouncer(std::move(rx), app, trailing); });
  const std::string leading_text = seconds_text(settings.leading_interval);
  const std::string trailing_text = seconds_text(settings.trailing_interval);
  watcher->events_ = std::thread([rx = std::move(rx), tx = std::move(signal_tx), &app, settings]() mutable {
    event_loop(std::move(rx), std::move(tx), app, settings);
  });
  log::out("[FSW] ✅ File System Watcher initialized (Leading: {}, Trailing: {})", leading_text, trailing_text);
  return watcher;
}

}  // namespace orlix::indexer
