#pragma once
// The project-location watcher: tells the page that the machine's set of Unreal projects may
// have changed (a project file made or removed in a projects folder, a launcher manifest, the
// editor's or launcher's settings rewritten), at once on the first change and again once a
// burst of changes has ended.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine_roots.hpp"
#include "platform/notifier.hpp"

namespace orlix::shell {
class Shell;
}

namespace orlix::indexer {

struct FswDebounceSettings {
  // Wall-clock time of the last leading emission, nanoseconds since the epoch.
  std::shared_ptr<std::atomic<std::uint64_t>> last_leading_emit_ns = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::chrono::nanoseconds leading_interval = std::chrono::seconds(1);
  std::chrono::nanoseconds trailing_interval = std::chrono::seconds(2);
};

struct WatchEntry {
  std::filesystem::path path;
  platform::WatchDepth depth = platform::WatchDepth::Recursive;
};

// The places that exist, in order, each printed as it is added.
std::vector<WatchEntry> build_watch_list(const platform::MachineRoots& roots);

// Whether one change names a project file or manifest made or removed, or a settings file
// rewritten.
bool is_relevant_location_change(const platform::ChangeEvent& event);

class FileSystemWatcher {
 public:
  ~FileSystemWatcher();
  FileSystemWatcher(const FileSystemWatcher&) = delete;
  FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;
  // Ends the watches and joins both threads.
  void stop();

 private:
  friend std::expected<std::unique_ptr<FileSystemWatcher>, std::string> start_file_system_watcher(
      shell::Shell& app, FswDebounceSettings settings, const std::vector<WatchEntry>& entries);
  FileSystemWatcher() = default;
  std::unique_ptr<platform::Notifier> notifier_;
  std::thread events_;
  std::thread debouncer_;
};

// No entries: prints that nothing is watched and answers no watcher. Error: "Failed to create
// watcher: {}".
std::expected<std::unique_ptr<FileSystemWatcher>, std::string> start_file_system_watcher(
    shell::Shell& app, FswDebounceSettings settings, const std::vector<WatchEntry>& entries);

}  // namespace orlix::indexer
