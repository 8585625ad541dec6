#include "platform/file_ops.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace orlix::platform {
namespace {

namespace fs = std::filesystem;

std::atomic<FileSyncFn> g_sync{nullptr};

std::string errno_text(int err) { return std::system_category().message(err); }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr std::string_view kNotRegular = "not a regular file";

bool is_regular(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int flush(int fd) {
  FileSyncFn sync = g_sync.load();
  return sync != nullptr ? sync(fd) : ::fsync(fd);
}

}  // namespace

bool is_read_only_mode(fs::perms perms) {
  return (perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
         fs::perms::none;
}

bool metadata_readable(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::expected<void, OpenFailure> probe_open_for_write(const fs::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(OpenFailure{err == EACCES || err == EPERM || err == ETXTBSY,
                                       errno_text(err)});
  }
  if (!is_regular(fd)) {
    ::close(fd);
    return std::unexpected(OpenFailure{false, std::string(kNotRegular)});
  }
  // A shared lock without waiting conflicts only with an exclusive holder, so writers of this
  // program probing the same file at once do not see each other as locked.
  std::expected<void, OpenFailure> result;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK)
      result = std::unexpected(OpenFailure{true, "another process holds an exclusive lock on the file"});
    else if (err != ENOLCK && err != EINVAL && err != EOPNOTSUPP)
      result = std::unexpected(OpenFailure{false, errno_text(err)});
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return result;
}

std::expected<std::string, ReadFailure> read_whole_file(const fs::path& path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, and a read of one, of a socket
  // or of a terminal waits for data: callers read inside write transactions.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ReadFailure{true, errno_text(errno)});
  if (!is_regular(fd)) {
    ::close(fd);
    return std::unexpected(ReadFailure{false, std::string(kNotRegular)});
  }
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(ReadFailure{false, errno_text(err)});
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<FileOwner> file_owner(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileOwner{st.st_uid, st.st_gid};
}

std::expected<void, WriteFailure> write_file_synced_as(const fs::path& path, std::string_view bytes,
                                                       fs::perms perms, const FileOwner* owner) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(WriteFailure{false, errno_text(errno)});
  WriteFailure failure;
  // The owner before the mode: a change of owner clears the set-id bits.
  if (owner != nullptr && ::fchown(fd, owner->uid, owner->gid) != 0) {
    const int err = errno;
    failure = {err == EPERM, errno_text(err)};
  } else if (::fchmod(fd, static_cast<mode_t>(perms & fs::perms::mask)) != 0) {
    failure.message = errno_text(errno);
  } else if (!write_all(fd, bytes)) {
    failure.message = errno_text(errno);
  } else if (flush(fd) != 0) {
    failure.message = errno_text(errno);
  }
  if (::close(fd) != 0 && failure.message.empty()) failure.message = errno_text(errno);
  if (!failure.message.empty()) {
    ::unlink(path.c_str());
    return std::unexpected(std::move(failure));
  }
  return {};
}

std::expected<void, std::string> write_file_synced(const fs::path& path, std::string_view bytes,
                                                   fs::perms perms) {
  auto written = write_file_synced_as(path, bytes, perms, nullptr);
  if (!written) return std::unexpected(std::move(written.error().message));
  return {};
}

std::expected<void, std::string> rewrite_file_in_place(const fs::path& path, std::string_view bytes) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string error;
  if (!is_regular(fd)) {
    error = kNotRegular;
  } else if (!write_all(fd, bytes)) {
    error = errno_text(errno);
  } else if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    error = errno_text(errno);
  } else if (flush(fd) != 0) {
    error = errno_text(errno);
  }
  if (::close(fd) != 0 && error.empty()) error = errno_text(errno);
  if (!error.empty()) return std::unexpected(error);
  return {};
}

bool sync_directory(const fs::path& dir) {
  const int fd = open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void set_file_sync_for_tests(FileSyncFn fn) { g_sync.store(fn); }

}  // namespace orlix::platform
