#include "platform/file_copy.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_ops.hpp"

namespace orlix::platform {
namespace {

std::string system_text(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; answers errno of a failed close (a late write error), else 0.
  int close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Copies the whole of `in` into `out`: in the kernel where the file systems allow it, else
// through a buffer. Answers errno, or 0.
// Reads `in` from its start by explicit offsets, so that a descriptor other readers share (see
// `open_for_reading_beside_locks`) is copied whole whatever its file position.
int copy_contents(int in, int out) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  bool first = true;
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, &at, out, nullptr, kChunk, 0);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // Not offered between these files (another file system, an old kernel): copy by hand.
    if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    return errno;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::pread(in, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    at += n;
    if (!write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return errno;
  }
}

// Puts `temp` at `target` (both in `dir`) only while no entry has that name; EEXIST when one has.
int link_without_replacing(int dir, const char* temp, const char* target) {
  if (::renameat2(dir, temp, dir, target, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link never replaces either.
  if (::linkat(dir, temp, dir, target, 0) != 0) return errno;
  ::unlinkat(dir, temp, 0);
  return 0;
}

}  // namespace

std::expected<Placed, std::string> copy_file_into_place(const std::filesystem::path& source,
                                                        const std::filesystem::path& target,
                                                        const std::filesystem::path& temp, ExistingTarget existing) {
  return copy_file_into_place_at(source, AT_FDCWD, target.string(), temp.string(), existing);
}

std::expected<Placed, std::string> copy_file_into_place_at(const std::filesystem::path& source, int dir,
                                                           const std::string& target, const std::string& temp,
                                                           ExistingTarget existing) {
  // Non-blocking, so that a FIFO put where a package file belongs does not hold the copy.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return std::unexpected(system_text(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

  Fd out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return std::unexpected(system_text(errno));
  auto fail = [&](int err) -> std::expected<Placed, std::string> {
    out.close();
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(system_text(err));
  };
  if (const int err = copy_contents(in.get(), out.get())) return fail(err);

  if (existing == ExistingTarget::Keep) {
    if (const int err = out.close()) return fail(err);
    const int err = link_without_replacing(dir, temp.c_str(), target.c_str());
    if (err == EEXIST) {
      ::unlinkat(dir, temp.c_str(), 0);
      return Placed::TargetKept;
    }
    if (err) return fail(err);
    return Placed::Copied;
  }
  // The old file goes only once the new one is whole on disk.
  struct stat old {};
  if (::fstatat(dir, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && ::fsync(out.get()) != 0) return fail(errno);
  if (const int err = out.close()) return fail(err);
  if (::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) return fail(errno);
  return Placed::Copied;
}

std::expected<void, std::string> copy_file_to_new(const std::filesystem::path& source,
                                                  const std::filesystem::path& temp) {
  // The source may be the library the pool holds open: read beside its locks.
  auto in = open_for_reading_beside_locks(source);
  if (!in) return std::unexpected(system_text(errno));
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(system_text(errno));
  int err = copy_contents(in->get(), out.get());
  if (const int closed = out.close(); err == 0) err = closed;
  if (err == 0) return {};
  ::unlink(temp.c_str());
  return std::unexpected(system_text(err));
}

}  // namespace orlix::platform
