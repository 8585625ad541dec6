#pragma once
// One process at a time on a library: a lock file beside it (`orlix.db.lock`) that a process
// holds from before its start-up check until it has ended, its stop's copy and record included,
// and the library's folder itself, locked beside it, so that a lock file removed by a cleaner
// never lets a second process in. The locks are the system's advisory file locks, so they go
// with the process however it ends, and a process started again in place (the update's restart)
// hands them over by ending its old image.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "db/library_files.hpp"
#include "platform/unique_fd.hpp"

namespace orlix::db {

class LibraryLock {
 public:
  LibraryLock() = default;

  // Takes the lock of the library at `db_path`. While another process holds it (one still
  // stopping, or running), prints "[Orlix] ⏳ Another Orlix View is still using the library,
  // waiting for it to stop..." once and waits up to `wait`; then answers "Another Orlix View
  // is still using the library {}: close it and start again". Other answers: "Cannot lock the
  // library: {}" with the system's text, "Cannot lock the library: the lock file {path} is a
  // symbolic link and is refused", and "Cannot lock the library: the lock file is not a regular
  // file" (a FIFO or a folder); none of these is ever opened through. The lock is the file that
  // stands at the lock's name once it is locked: one removed or replaced meanwhile is taken again.
  // `waiting`, when given, is told once when the wait begins.
  static std::expected<LibraryLock, std::string> acquire(const std::filesystem::path& db_path,
                                                         std::chrono::milliseconds wait,
                                                         const std::function<void()>& waiting = {});

  enum class Kept {
    Held,      // the file at the lock's name is the one this process holds
    Remade,    // it was removed or replaced, and this process holds the new one it made
    Taken,     // another process holds the file now at the name: it may be using the library
    Unlocked,  // the name cannot be locked again (the system's text is logged); the folder's lock holds
  };
  // Whether this process still holds the lock where another process would look for it; a lock
  // file removed or replaced under it (a cleaner) is made and locked again.
  Kept keep();

  // Says in the lock file that this process is stopping, and what its stop does (`text`, one line),
  // for a start that waits for the library (stopping_text). A start that takes the lock empties it.
  void announce_stop(const std::string& text);
  // What the process holding the library's lock says of its stop; none while it is not stopping
  // (it runs, or says nothing). Read without following a link, never waiting on a FIFO.
  static std::optional<std::string> stopping_text(const std::filesystem::path& db_path);
  // The same words written through the lock file's name, by a process that holds the lock in an
  // object it cannot reach at that moment (a start whose window closed while the library opened).
  static void announce_stop_at(const std::filesystem::path& db_path, const std::string& text);

  bool held() const { return fd_.get() >= 0; }
  // Gives the lock up now (the process's end does the same).
  void release() {
    fd_ = platform::UniqueFd();
    folder_ = platform::UniqueFd();
  }

 private:
  LibraryLock(std::filesystem::path path, platform::UniqueFd fd, platform::UniqueFd folder)
      : path_(std::move(path)), fd_(std::move(fd)), folder_(std::move(folder)) {}
  std::filesystem::path path_;
  platform::UniqueFd fd_;
  platform::UniqueFd folder_;  // the library's folder, locked while the folder can be (not on every network disk)
};

// How long a start waits for an earlier process on the same library to finish its stop.
inline constexpr std::chrono::milliseconds kLibraryLockWait{60'000};

}  // namespace orlix::db
