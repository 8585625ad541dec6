#include "db/library_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "util/log.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

// Opens the lock file at `path`, made when missing, never through a link, a FIFO or a folder.
std::expected<platform::UniqueFd, std::string> open_lock_file(const fs::path& path) {
  // O_NONBLOCK: a FIFO planted at the name never holds the start; it is refused below.
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    // O_NOFOLLOW answers ELOOP for a link at the name; the system's text for it says nothing of why.
    const int err = errno;
    struct stat link {};
    if (err == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return std::unexpected(
          fmt::format("Cannot lock the library: the lock file {} is a symbolic link and is refused", path.string()));
    return std::unexpected(fmt::format("Cannot lock the library: {}", std::strerror(err)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(std::string("Cannot lock the library: the lock file is not a regular file"));
  return fd;
}

// Whether the file open at `fd` is the one at `path` itself (not a link to it).
bool stands_at(int fd, const fs::path& path) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::fstatat(AT_FDCWD, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

enum class Try { Locked, Busy, Failed };

Try try_lock(int fd, int& err) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    return err == EWOULDBLOCK ? Try::Busy : Try::Failed;
  }
  return Try::Locked;
}

// Folders that cannot be locked (a network disk that locks only files open for writing) leave
// the lock file alone to stand for the library.
bool folder_cannot_be_locked(int err) { return err == EBADF || err == ENOLCK || err == EOPNOTSUPP || err == EINVAL; }

}  // namespace

std::expected<LibraryLock, std::string> LibraryLock::acquire(const fs::path& db_path, std::chrono::milliseconds wait,
                                                             const std::function<void()>& waiting) {
  const fs::path path = lock_path_for(db_path);
  auto fd = open_lock_file(path);
  if (!fd) return std::unexpected(fd.error());
  const fs::path folder_path = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  platform::UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(fmt::format("Cannot lock the library: {}", std::strerror(errno)));

  const auto until = std::chrono::steady_clock::now() + wait;
  bool told = false;
  while (true) {
    int err = 0;
    Try file = try_lock(fd->get(), err);
    if (file == Try::Failed) return std::unexpected(fmt::format("Cannot lock the library: {}", std::strerror(err)));
    if (file == Try::Locked && !stands_at(fd->get(), path)) {
      // Removed or replaced between the open and the lock (a process that ended, a cleaner):
      // what counts is the file at the name.
      auto again = open_lock_file(path);
      if (!again) return std::unexpected(again.error());
      *fd = std::move(*again);
      if (std::chrono::steady_clock::now() >= until) break;
      continue;
    }
    if (file == Try::Locked) {
      const Try dir = try_lock(folder.get(), err);
      if (dir == Try::Failed && !folder_cannot_be_locked(err))
        return std::unexpected(fmt::format("Cannot lock the library: {}", std::strerror(err)));
      if (dir != Try::Busy) {
        // What an earlier process said of its stop is over; a lock file that cannot be emptied
        // only keeps its words until this process stops.
        if (::ftruncate(fd->get(), 0) != 0)
          log::out("[Orlix] ⚠️ Cannot empty the library's lock file: {}", std::strerror(errno));
        return LibraryLock(path, std::move(*fd), dir == Try::Locked ? std::move(folder) : platform::UniqueFd());
      }
      // Another process holds the folder, its lock file removed: it is still using the library.
      (void)::flock(fd->get(), LOCK_UN);
    }
    if (std::chrono::steady_clock::now() >= until) break;
    if (!told) {
      log::out("[Orlix] ⏳ Another Orlix View is still using the library, waiting for it to stop...");
      if (waiting) waiting();
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected(
      fmt::format("Another Orlix View is still using the library {}: close it and start again", db_path.string()));
}

LibraryLock::Kept LibraryLock::keep() {
  if (!held()) return Kept::Unlocked;
  if (stands_at(fd_.get(), path_)) return Kept::Held;
  auto fd = open_lock_file(path_);
  if (!fd) {
    log::out("[Orlix] ⚠️ The library's lock file {} was removed or replaced and cannot be made again: {}",
             path_.string(), fd.error());
    return Kept::Unlocked;
  }
  int err = 0;
  Try locked = try_lock(fd->get(), err);
  // A start that waits for this process locks the new file for a moment each time it looks, then
  // finds the folder held and lets go: that is no other process using the library.
  for (int i = 0; locked == Try::Busy && folder_.get() >= 0 && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    locked = try_lock(fd->get(), err);
  }
  switch (locked) {
    case Try::Locked:
      if (!stands_at(fd->get(), path_)) return Kept::Unlocked;  // replaced again meanwhile; the next look retries
      log::out("[Orlix] 🔒 The library's lock file {} was removed or replaced while Orlix View was running; it is "
               "locked again",
               path_.string());
      fd_ = std::move(*fd);
      return Kept::Remade;
    case Try::Busy:
      if (folder_.get() >= 0) return Kept::Unlocked;
      log::out("[Orlix] ⚠️ The library's lock file {} was removed, and another Orlix View has locked the new one",
               path_.string());
      return Kept::Taken;
    case Try::Failed: break;
  }
  log::out("[Orlix] ⚠️ The library's lock file {} cannot be locked again: {}", path_.string(), std::strerror(err));
  return Kept::Unlocked;
}

}  // namespace orlix::db

namespace orlix::db {

namespace {

// The lock file's words while its process stops: this head, then the sentence, on one line.
constexpr std::string_view kStopping = "stopping: ";
constexpr std::size_t kAnnouncedBytes = 512;

// One write of a fixed length at the start, so that a reader never finds half of one sentence
// beside the end of the last.
void write_stopping(int fd, const std::string& text) {
  std::string line = std::string(kStopping) + text.substr(0, kAnnouncedBytes - kStopping.size() - 1);
  for (char& c : line)
    if (c == '\n') c = ' ';
  line.resize(kAnnouncedBytes - 1, ' ');
  line += '\n';
  if (::pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
    log::out("[Orlix] ⚠️ Cannot tell a waiting start what this stop does: {}", std::strerror(errno));
}

}  // namespace

void LibraryLock::announce_stop(const std::string& text) {
  if (held()) write_stopping(fd_.get(), text);
}

void LibraryLock::announce_stop_at(const fs::path& db_path, const std::string& text) {
  platform::UniqueFd fd(::open(lock_path_for(db_path).c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  write_stopping(fd.get(), text);
}

std::optional<std::string> LibraryLock::stopping_text(const fs::path& db_path) {
  platform::UniqueFd fd(::open(lock_path_for(db_path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char buffer[kAnnouncedBytes] = {};
  const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  std::string_view read(buffer, static_cast<std::size_t>(n));
  if (!read.starts_with(kStopping)) return std::nullopt;
  read.remove_prefix(kStopping.size());
  while (!read.empty() && (read.back() == ' ' || read.back() == '\n' || read.back() == '\0')) read.remove_suffix(1);
  if (read.empty()) return std::string("Orlix View is stopping");
  return std::string(read);
}

}  // namespace orlix::db
