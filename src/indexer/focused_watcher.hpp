#pragma once
// The focused-project watcher: watches the `OrlixLinkData` folder of the project the user is
// looking at. It starts idle, with no project watched.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/poison.hpp"

namespace orlix::shell {
class Shell;
}

namespace orlix::indexer {

struct FocusedRecord {
  std::optional<std::string> project_path;
};

class FocusedWatcher {
 public:
  static FocusedWatcher create(shell::Shell& app) { return FocusedWatcher(app); }

  shell::Shell& app() const { return *app_; }
  std::shared_ptr<std::mutex> record_mutex() const { return record_mutex_; }
  FocusedRecord& record() { return *record_; }
  std::shared_ptr<std::atomic<bool>> paused() const { return paused_; }

 private:
  explicit FocusedWatcher(shell::Shell& app) : app_(&app) {}
  shell::Shell* app_;
  std::shared_ptr<std::mutex> record_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<FocusedRecord> record_ = std::make_shared<FocusedRecord>();
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
};

// The managed state: one mutex over the watcher, named "watcher_state" in messages.
struct WatcherState {
  explicit WatcherState(FocusedWatcher w) : watcher(std::move(w)) {}
  shell::Poisonable<FocusedWatcher> watcher;
};

}  // namespace orlix::indexer
