#include "db/library_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "util/log.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

std::expected<LibraryLock, std::string> LibraryLock::acquire(const fs::path& db_path, std::chrono::milliseconds wait) {
  const fs::path path = lock_path_for(db_path);
  // O_NONBLOCK: a FIFO planted at the name never holds the start; it is refused below.
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    // O_NOFOLLOW answers ELOOP for a link at the name; the system's text for it says nothing of why.
    struct stat link {};
    if (errno == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return std::unexpected(
          fmt::format("Cannot lock the library: the lock file {} is a symbolic link and is refused", path.string()));
    return std::unexpected(fmt::format("Cannot lock the library: {}", std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(std::string("Cannot lock the library: the lock file is not a regular file"));

  const auto until = std::chrono::steady_clock::now() + wait;
  bool told = false;
  while (true) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return LibraryLock(std::move(fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(fmt::format("Cannot lock the library: {}", std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= until) break;
    if (!told) {
      log::out("[Orlix] ⏳ Another Orlix View is still using the library, waiting for it to stop...");
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected(
      fmt::format("Another Orlix View is still using the library {}: close it and start again", db_path.string()));
}

}  // namespace orlix::db
