#include "platform/file_ops.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <cerrno>
#include <system_error>

#include "util/expected.hpp"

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
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The flush of a durable replace's temporary file, through the test hook when one is set.
bool sync_file(int fd) {
  const FileSyncFn sync = g_sync.load();
  return (sync != nullptr ? sync(fd) : ::fsync(fd)) == 0;
}

ReplaceFailure temp_failure(int err) { return {ReplaceFailure::Stage::Temp, errno_text(err)}; }

// Gives a temporary file the owner and group asked for; fails at the owner stage when the
// process may not give files away.
std::optional<ReplaceFailure> give_owner(int fd, const std::optional<FileOwner>& owner) {
  if (!owner || ::fchown(fd, owner->uid, owner->gid) == 0) return std::nullopt;
  const int err = errno;
  if (err == EPERM) return ReplaceFailure{ReplaceFailure::Stage::Owner, errno_text(err)};
  return temp_failure(err);
}

// Gives a file made by someone else its owner and flushes it to disk.
std::expected<void, ReplaceFailure> finish_filled(const fs::path& path, const ReplaceOptions& options) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    if (options.flush_may_fail && !options.owner) return {};
    return std::unexpected(temp_failure(errno));
  }
  std::optional<ReplaceFailure> failure = give_owner(fd, options.owner);
  if (!failure && !sync_file(fd) && !options.flush_may_fail) failure = temp_failure(errno);
  ::close(fd);
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

// Creates or truncates `path` with `perms` (and `owner`), writes all of `bytes` and flushes
// the file to disk. On a failure after the open the file is removed again.
std::expected<void, ReplaceFailure> write_file_synced(const fs::path& path, std::string_view bytes, fs::perms perms,
                                                      const std::optional<FileOwner>& owner) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(temp_failure(errno));
  // The owner before the mode: a change of owner clears the set-id bits.
  std::optional<ReplaceFailure> failure = give_owner(fd, owner);
  if (!failure &&
      (::fchmod(fd, static_cast<mode_t>(perms & fs::perms::mask)) != 0 || !write_all(fd, bytes) || !sync_file(fd)))
    failure = temp_failure(errno);
  if (::close(fd) != 0 && !failure) failure = temp_failure(errno);
  if (failure) {
    ::unlink(path.c_str());
    return std::unexpected(std::move(*failure));
  }
  return {};
}

// Flushes a folder's entries (a rename inside it) to disk; a failure is passed over.
void sync_directory(const fs::path& dir) {
  const int fd = open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The second half of every durable replace, once the temporary file is whole on disk.
std::expected<void, ReplaceFailure> put_in_place(const fs::path& target, const fs::path& temp,
                                                 const ReplaceOptions& options) {
  if (options.before_rename) options.before_rename();
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(ReplaceFailure{ReplaceFailure::Stage::Rename, ec.message()});
  }
  sync_directory(target.parent_path());
  return {};
}

}  // namespace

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

bool is_read_only_mode(fs::perms perms) {
  return (perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) == fs::perms::none;
}

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool entry_metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::expected<void, OpenFailure> probe_open_for_write(const fs::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(OpenFailure{err == EACCES || err == EPERM || err == ETXTBSY, errno_text(err)});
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

namespace {

std::expected<std::string, ReadFailure> read_opened(const fs::path& path, std::optional<std::uint64_t> max_bytes) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, and a read of one, of a socket
  // or of a terminal waits for data: callers read inside write transactions.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ReadFailure{.at_open = true, .message = errno_text(errno)});
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(ReadFailure{.message = std::string(kNotRegular)});
  }
  constexpr std::string_view kTooLarge = "file too large";
  if (max_bytes && static_cast<std::uint64_t>(st.st_size) > *max_bytes) {
    ::close(fd);
    return std::unexpected(ReadFailure{.too_large = true, .message = std::string(kTooLarge)});
  }
  std::string out;
  if (max_bytes) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(ReadFailure{.message = errno_text(err)});
    }
    if (n == 0) break;
    if (max_bytes && out.size() + static_cast<std::size_t>(n) > *max_bytes) {
      ::close(fd);
      return std::unexpected(ReadFailure{.too_large = true, .message = std::string(kTooLarge)});
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::expected<std::string, ReadFailure> read_whole_file(const fs::path& path) {
  return read_opened(path, std::nullopt);
}

std::expected<std::string, ReadFailure> read_whole_file(const fs::path& path, std::uint64_t max_bytes) {
  return read_opened(path, max_bytes);
}

struct OpenedFile::Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<OpenedFile, ReadFailure> OpenedFile::open(const fs::path& path) {
  auto held = std::make_shared<Descriptor>();
  // Not blocking, so that a FIFO put where the file was never holds the caller.
  held->fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (held->fd < 0) return std::unexpected(ReadFailure{.at_open = true, .message = errno_text(errno)});
  struct stat st {};
  if (::fstat(held->fd, &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(ReadFailure{.message = std::string(kNotRegular)});
  OpenedFile file;
  file.fd_ = std::move(held);
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

int OpenedFile::descriptor() const { return fd_->fd; }

std::expected<std::size_t, std::string> OpenedFile::read_at(std::uint64_t offset, char* out, std::size_t max) const {
  for (;;) {
    const ssize_t n = ::pread(fd_->fd, out, max, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno_text(errno));
  }
}

std::optional<FileOwner> file_owner(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileOwner{st.st_uid, st.st_gid};
}

std::expected<void, ReplaceFailure> replace_file_durably(const fs::path& target, const fs::path& temp,
                                                         std::string_view bytes, fs::perms perms,
                                                         const ReplaceOptions& options) {
  ORLIX_TRY(write_file_synced(temp, bytes, perms, options.owner));
  return put_in_place(target, temp, options);
}

std::expected<void, ReplaceFailure> replace_file_durably(const fs::path& target, const fs::path& temp,
                                                         const FillTemp& fill, const ReplaceOptions& options) {
  if (auto made = fill(temp); !made) return std::unexpected(ReplaceFailure{ReplaceFailure::Stage::Temp, made.error()});
  if (auto finished = finish_filled(temp, options); !finished) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(finished.error()));
  }
  return put_in_place(target, temp, options);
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
  } else if (!sync_file(fd)) {
    error = errno_text(errno);
  }
  if (::close(fd) != 0 && error.empty()) error = errno_text(errno);
  if (!error.empty()) return std::unexpected(error);
  return {};
}

void set_file_sync_for_tests(FileSyncFn fn) { g_sync.store(fn); }

namespace {

using FileKey = std::pair<dev_t, ino_t>;

// Guards kept_descriptors().
std::mutex g_kept_mutex;
// The descriptors kept open for the process's life, by the file they read.
std::map<FileKey, int>& kept_descriptors() {
  static std::map<FileKey, int> kept;
  return kept;
}

// Whether a descriptor of this process other than `except` has the file `key` open.
bool open_elsewhere_here(const FileKey& key, int except) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    try {
      fd = std::stoi(name);
    } catch (...) {
      continue;
    }
    if (fd == except) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_dev == key.first && st.st_ino == key.second) return true;
  }
  return false;
}

}  // namespace

LockSafeFd::~LockSafeFd() {
  if (fd_ >= 0 && !kept_) ::close(fd_);
}

std::optional<LockSafeFd> open_for_reading_beside_locks(const std::filesystem::path& path) {
  std::lock_guard lock(g_kept_mutex);
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0) {
    auto& kept = kept_descriptors();
    if (auto it = kept.find({before.st_dev, before.st_ino}); it != kept.end())
      return LockSafeFd(it->second, LockSafeFd::Kept::ForTheProcess);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return std::nullopt;
  }
  const FileKey key{st.st_dev, st.st_ino};
  if (!open_elsewhere_here(key, fd)) return LockSafeFd(fd, LockSafeFd::Kept::ClosedWithIt);
  kept_descriptors().emplace(key, fd);
  return LockSafeFd(fd, LockSafeFd::Kept::ForTheProcess);
}

}  // namespace orlix::platform
