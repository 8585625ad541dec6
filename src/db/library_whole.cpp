#include "db/library_whole.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "db/stamp_format.hpp"
#include "platform/file_ops.hpp"

namespace orlix::db {

namespace fs = std::filesystem;

namespace {

// The header of a database file: SQLite's magic text, a page size, and the pages it counts.
struct Header {
  std::uint32_t page_size = 0;
  std::uint32_t pages = 0;
  bool pages_valid = false;
};
std::optional<Header> database_header(int fd) {
  unsigned char header[100] = {};
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return std::nullopt;
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return std::nullopt;
  const auto be32 = [&](int at) {
    return (std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
           (std::uint32_t{header[at + 2]} << 8) | std::uint32_t{header[at + 3]};
  };
  const unsigned raw = (unsigned{header[16]} << 8) | unsigned{header[17]};
  Header h;
  h.page_size = raw == 1 ? 65536 : raw;
  if (h.page_size < 512 || (h.page_size & (h.page_size - 1)) != 0) return std::nullopt;
  h.pages = be32(28);
  h.pages_valid = h.pages != 0 && be32(24) == be32(92);
  return h;
}

}  // namespace

std::optional<std::string> library_file_not_whole(const fs::path& db_path, Whole what) {
  auto fd = platform::open_for_reading_beside_locks(db_path);
  if (!fd) return fmt::format("the library file cannot be read: {}", std::strerror(errno));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fmt::format("the library file cannot be read: {}", std::strerror(errno));
  if (st.st_size == 0) return std::string("the library file was emptied");
  const auto header = database_header(fd->get());
  if (!header) return std::string("the library file lost its header");
  // SQLite writes whole pages only; a copy put in the library's place by hand ends in its stamp,
  // which SQLite never reads and the next stop's copy replaces.
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size % header->page_size == kCopyStampBytes % header->page_size && size > kCopyStampBytes) {
    std::string tail(kCopyStampBytes, '\0');
    if (::pread(fd->get(), tail.data(), tail.size(), static_cast<off_t>(size - kCopyStampBytes)) ==
            static_cast<ssize_t>(tail.size()) &&
        parse_copy_stamp(tail))
      size -= kCopyStampBytes;
  }
  // A file short of its pages on a full disk was most likely not cut but never grown: said as such.
  const auto disk_full = [&] {
    struct statvfs vfs {};
    return ::fstatvfs(fd->get(), &vfs) == 0 &&
           static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < 4 * std::uint64_t{header->page_size};
  };
  if (size % header->page_size != 0)
    return disk_full() ? fmt::format("the library file ends in the middle of a page ({} bytes) on a full disk: free "
                                     "room on its disk",
                                     st.st_size)
                       : fmt::format("the library file was cut short in the middle of a page ({} bytes)", st.st_size);
  if (what == Whole::ByHeaderPages && header->pages_valid && size < std::uint64_t{header->pages} * header->page_size)
    return disk_full() ? fmt::format("the library file holds {} bytes of its {} on a full disk: free room on its disk",
                                     size, std::uint64_t{header->pages} * header->page_size)
                       : fmt::format("the library file was cut short ({} bytes of {})", size,
                                     std::uint64_t{header->pages} * header->page_size);
  return std::nullopt;
}

}  // namespace orlix::db
