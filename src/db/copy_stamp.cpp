#include "db/copy_stamp.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "db/sql.hpp"
#include "db/stop_progress.hpp"
#include "db/transaction.hpp"
#include "platform/unique_fd.hpp"
#include "util/expected.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = std::size_t{4} << 20;

// A read that goes on after interruptions and short reads; false with errno set, or at the end.
bool read_exactly(int fd, unsigned char* buffer, std::size_t size, off_t at) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, buffer + got, size - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_exactly(int fd, const unsigned char* data, std::size_t size) {
  std::size_t put = 0;
  while (put < size) {
    const ssize_t n = ::write(fd, data + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  return true;
}

CopyFailure failure_of(const char* action, int err, std::uint64_t needed) {
  return {fmt::format("{}: {}", action, std::strerror(err)), err, err == ENOSPC || err == EDQUOT ? needed : 0};
}

// Checksums the first `bytes` of `fd`, writing them to `out` when it is not -1. A raised `stop`
// ends it between two chunks (ECANCELED).
std::expected<std::uint64_t, CopyFailure> stream(int fd, std::uint64_t bytes, int out, std::uint64_t needed,
                                                 const std::atomic<bool>* stop = nullptr) {
  std::vector<unsigned char> buffer(kChunk);
  PageChecksum sum;
  std::uint64_t at = 0;
  while (at < bytes) {
    if (stop != nullptr && stop->load()) return std::unexpected(failure_of("Stopped", ECANCELED, 0));
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, bytes - at));
    if (!read_exactly(fd, buffer.data(), want, static_cast<off_t>(at)))
      return std::unexpected(failure_of("Cannot read the library", errno, 0));
    sum.update(buffer.data(), want);
    if (out >= 0 && !write_exactly(out, buffer.data(), want))
      return std::unexpected(failure_of("Cannot write the copy", errno, needed - at));
    at += want;
    if (out >= 0) note_copy_written(at, bytes);
  }
  return sum.digest();
}

}  // namespace

std::optional<CopyStamp> read_copy_stamp(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kCopyStampBytes))
    return std::nullopt;
  std::string bytes(kCopyStampBytes, '\0');
  if (!read_exactly(fd.get(), reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                    st.st_size - static_cast<off_t>(kCopyStampBytes)))
    return std::nullopt;
  auto stamp = parse_copy_stamp(bytes);
  if (!stamp || stamp->page_bytes + kCopyStampBytes != static_cast<std::uint64_t>(st.st_size)) return std::nullopt;
  return stamp;
}

std::string describe(const CopyFailure& failure) {
  if (failure.needed == 0) return failure.text;
  const std::uint64_t mb = (failure.needed + (std::uint64_t{1} << 20) - 1) >> 20;
  return fmt::format("{} (at least {} MB more are needed)", failure.text, mb);
}

namespace {

// The first `bytes` of `source` copied into `out` by the kernel (sendfile) on a thread of its own,
// while this thread reads back from `out` what has landed there and checksums it: the stamp
// describes the copy's own bytes, and no page goes through a buffer of this process on its way in.
// Not copy_file_range: on a file system that shares blocks between files (btrfs, XFS) it makes the
// copy share the library's blocks, and a damaged block would then be damaged in both. None when
// the kernel offers no such copy between these files before a byte was copied: the caller copies
// through a buffer instead. `out` is new, so its position is its start.
std::optional<std::expected<std::uint64_t, CopyFailure>> copy_in_kernel(int source, std::uint64_t bytes, int out,
                                                                        std::uint64_t needed) {
  std::vector<unsigned char> buffer(kChunk);  // before the copier starts: nothing may throw past it
  std::mutex mutex;                           // guards copied, error, finished, offered and abandoned
  std::condition_variable moved;
  std::uint64_t copied = 0;
  int error = 0;
  bool finished = false;
  bool offered = true;
  bool abandoned = false;  // the copy could not be read back: the copier stops
  std::thread copier;
  try {
    copier = std::thread([&] {
      off_t in_at = 0;
      int err = 0;
      bool none = false;
      while (static_cast<std::uint64_t>(in_at) < bytes) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(kChunk, bytes - static_cast<std::uint64_t>(in_at)));
        const ssize_t n = ::sendfile(out, source, &in_at, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          err = errno;
          none = in_at == 0 && (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP);
          break;
        }
        if (n == 0) {
          err = EIO;  // the file ends before the pages its header counts
          break;
        }
        bool stop = false;
        {
          std::lock_guard lock(mutex);
          copied = static_cast<std::uint64_t>(in_at);
          stop = abandoned;
        }
        moved.notify_one();
        if (stop) break;
      }
      {
        std::lock_guard lock(mutex);
        error = err;
        offered = !none;
        finished = true;
      }
      moved.notify_one();
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  PageChecksum sum;
  std::uint64_t at = 0;
  int read_error = 0;
  while (at < bytes && read_error == 0) {
    std::uint64_t ready = 0;
    {
      std::unique_lock lock(mutex);
      moved.wait(lock, [&] { return copied > at || finished; });
      ready = copied;
    }
    if (ready <= at) break;
    while (at < ready) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, ready - at));
      if (!read_exactly(out, buffer.data(), want, static_cast<off_t>(at))) {
        read_error = errno;
        std::lock_guard lock(mutex);
        abandoned = true;
        break;
      }
      sum.update(buffer.data(), want);
      at += want;
      note_copy_written(at, bytes);
    }
  }
  copier.join();
  if (!offered) return std::nullopt;
  if (error != 0)
    return std::unexpected(error == ENOSPC || error == EDQUOT || error == EFBIG
                               ? failure_of("Cannot write the copy", error, needed - copied)
                               : failure_of("Cannot copy the library", error, 0));
  if (read_error != 0) return std::unexpected(failure_of("Cannot read the copy", read_error, 0));
  return sum.digest();
}

}  // namespace

std::expected<CopyStamp, CopyFailure> write_stamped_copy(int source, std::uint64_t bytes, const fs::path& temp,
                                                         CopyStamp stamp) {
  // Read and written: the copy's checksum is read back from it.
  platform::UniqueFd out(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const std::uint64_t needed = bytes + kCopyStampBytes;
  if (out.get() < 0) return std::unexpected(failure_of("Cannot make the copy", errno, needed));
  const auto fail = [&](CopyFailure f) -> std::expected<CopyStamp, CopyFailure> {
    out = platform::UniqueFd();
    (void)::unlink(temp.c_str());
    return std::unexpected(std::move(f));
  };
  // The space first, so that a full disk is found before a gigabyte is written.
  if (const int rc = ::posix_fallocate(out.get(), 0, static_cast<off_t>(needed));
      rc == ENOSPC || rc == EDQUOT || rc == EFBIG)
    return fail(failure_of("Cannot write the copy", rc, needed));
  (void)::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto sum = copy_in_kernel(source, bytes, out.get(), needed);
  if (!sum) sum = stream(source, bytes, out.get(), needed);
  if (!*sum) return fail(sum->error());
  stamp.page_bytes = bytes;
  stamp.checksum = **sum;
  const std::string tail = copy_stamp_bytes(stamp);
  // Both ways of copying leave the copy's position at the end of its pages.
  if (!write_exactly(out.get(), reinterpret_cast<const unsigned char*>(tail.data()), tail.size()))
    return fail(failure_of("Cannot write the copy", errno, kCopyStampBytes));
  if (::ftruncate(out.get(), static_cast<off_t>(needed)) != 0 || ::fsync(out.get()) != 0)
    return fail(failure_of("Cannot write the copy", errno, needed));
  return stamp;
}

std::expected<CopyStamp, CopyFailure> stamp_file(const fs::path& path, CopyStamp stamp) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(failure_of("Cannot open the copy", errno, 0));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure_of("Cannot open the copy", errno, 0));
  const auto bytes = static_cast<std::uint64_t>(st.st_size);
  auto sum = stream(fd.get(), bytes, -1, 0);
  if (!sum) return std::unexpected(sum.error());
  stamp.page_bytes = bytes;
  stamp.checksum = *sum;
  const std::string tail = copy_stamp_bytes(stamp);
  if (::pwrite(fd.get(), tail.data(), tail.size(), st.st_size) != static_cast<ssize_t>(tail.size()))
    return std::unexpected(failure_of("Cannot write the copy", errno == 0 ? ENOSPC : errno, kCopyStampBytes));
  if (::fsync(fd.get()) != 0) return std::unexpected(failure_of("Cannot write the copy", errno, 0));
  return stamp;
}

CopyRead verify_copy_pages(const fs::path& path, const CopyStamp& stamp, const std::atomic<bool>* stop) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return {CopyPages::Unreadable, std::strerror(errno)};
  return verify_pages(fd.get(), stamp, stop);
}

CopyRead verify_pages(int fd, const CopyStamp& stamp, const std::atomic<bool>* stop) {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto sum = stream(fd, stamp.page_bytes, -1, 0, stop);
  if (!sum) return {CopyPages::Unreadable, std::strerror(sum.error().error)};
  return {*sum == stamp.checksum ? CopyPages::Match : CopyPages::Differ, {}};
}

std::optional<LibraryStamp> read_library_stamp(Connection& conn) {
  auto st = conn.prepare("SELECT generation, session FROM library_copy_stamp WHERE id = 1");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  const std::int64_t generation = st->column_int64(0);
  const std::int64_t session = st->column_int64(1);
  if (generation <= 0) return std::nullopt;
  return LibraryStamp{static_cast<std::uint64_t>(generation), static_cast<std::uint64_t>(session)};
}

std::optional<LibraryStamp> read_library_stamp(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  auto conn = Connection::open(path, default_open_flags() & ~SQLITE_OPEN_CREATE);
  if (!conn) return std::nullopt;
  conn->busy_timeout(5000);
  return read_library_stamp(*conn);
}

std::expected<void, std::string> write_library_stamp(Connection& conn, const LibraryStamp& stamp) {
  auto tx = ORLIX_TRY(Transaction::begin(conn, Transaction::Kind::Immediate));
  ORLIX_TRY(conn.exec(
      "CREATE TABLE IF NOT EXISTS library_copy_stamp (id INTEGER PRIMARY KEY CHECK (id = 1), generation INTEGER NOT "
      "NULL, session INTEGER NOT NULL)"));
  ORLIX_TRY(sql::execute(conn, "INSERT OR REPLACE INTO library_copy_stamp (id, generation, session) VALUES (1, ?, ?)",
                         static_cast<std::int64_t>(stamp.generation), static_cast<std::int64_t>(stamp.session)));
  return tx.commit();
}

std::uint64_t this_session() {
  // A process forked from this one is another session: it draws its own number.
  static std::mutex mutex;
  static pid_t owner = 0;
  static std::uint64_t session = 0;
  std::lock_guard lock(mutex);
  if (owner != ::getpid()) {
    std::random_device device;
    std::uint64_t v = 0;
    while (v == 0) v = ((std::uint64_t{device()} << 32) | device()) & 0x3fffffffffffffffULL;
    session = v;
    owner = ::getpid();
  }
  return session;
}

}  // namespace orlix::db
