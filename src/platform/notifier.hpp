#pragma once
// Change notification on Linux: inotify, one watch per folder. A recursive watch adds every
// folder below its root and every folder created later (reporting the files already written
// into a new folder as created, since they were made before its watch existed). A folder
// reached twice (a second root, a bind mount seen through another path) is watched once.
//
// Kinds: creation is creation, deletion removal, and writes, closes after writing and moves
// (in or out) modification. An overflowed kernel queue is reported as an error: changes were
// lost. The handler is called on the notifier's own thread, never after the notifier is gone.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orlix::platform {

enum class ChangeKind { Create, Remove, Modify, Access, Other };

struct ChangeEvent {
  ChangeKind kind = ChangeKind::Other;
  std::vector<std::filesystem::path> paths;
};

// A change, or the text of a notifier error.
using Notification = std::expected<ChangeEvent, std::string>;
using NotificationHandler = std::function<void(Notification)>;

// Whether a watch covers the folders below the one named, as they are now and as they come.
enum class WatchDepth { OneFolder, Recursive };

class Notifier {
 public:
  // Errors: the system's text (no inotify instance left, for one).
  static std::expected<std::unique_ptr<Notifier>, std::string> create(NotificationHandler handler);
  // Stops the thread; the handler is released before this returns.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Watches a folder (and, when recursive, everything below it). A recursive watch that runs
  // out of watches (ENOSPC) fails with the system's text; the folders watched so far stay.
  std::expected<void, std::string> watch(const std::filesystem::path& folder, WatchDepth depth);

  // Folders watched now.
  std::size_t watch_count() const;

 private:
  struct Impl;
  explicit Notifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlix::platform
