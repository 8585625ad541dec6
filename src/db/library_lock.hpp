#pragma once
// One process at a time on a library: a lock file beside it (`orlix.db.lock`) that a process
// holds from before its start-up check until it has ended, its stop's copy and record included.
// The lock is the system's advisory file lock, so it goes with the process however it ends, and
// a process started again in place (the update's restart) hands it over by ending its old image.
#include <chrono>
#include <expected>
#include <filesystem>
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
  // file" (a FIFO or a folder); none of these is ever opened through.
  static std::expected<LibraryLock, std::string> acquire(const std::filesystem::path& db_path,
                                                         std::chrono::milliseconds wait);

  bool held() const { return fd_.get() >= 0; }
  // Gives the lock up now (the process's end does the same).
  void release() { fd_ = platform::UniqueFd(); }

 private:
  explicit LibraryLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;
};

// How long a start waits for an earlier process on the same library to finish its stop.
inline constexpr std::chrono::milliseconds kLibraryLockWait{60'000};

}  // namespace orlix::db
