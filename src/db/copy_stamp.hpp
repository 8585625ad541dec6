#pragma once
// What makes a copy of the library describe itself: its stamp, 128 bytes after its last page,
// which SQLite never reads (a database ends where its header says). The stamp holds the copy's
// generation (a number that only grows, the same as the library's own when the copy was made), the
// session that made it, the length and checksum of its pages, six reserved fields (zeros; earlier
// stamps held the library file's identity there, which nothing reads) and whether the start-up
// clean-up had covered the library. The library keeps its generation and session in the one-row
// table `library_copy_stamp`, so every copy holds them twice: in its pages and in its stamp.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "db/stamp_format.hpp"

namespace orlix::db {

// The stamp at the end of the regular file at `path` (never through a link); none when the file
// is missing, is no regular file, or ends in no stamp of this program that matches its length.
std::optional<CopyStamp> read_copy_stamp(const std::filesystem::path& path);

// A failed read or write of a copy: the system's text, its error number, and for a full disk the
// bytes the copy needs.
struct CopyFailure {
  std::string text;
  int error = 0;
  std::uint64_t needed = 0;
};
std::string describe(const CopyFailure& failure);

// Copies the first `bytes` of the open file `source` into a new file `temp` (made exclusively,
// never through a link; in the kernel where the file systems allow it, the checksum read back from
// `temp` as the pages land there, else through a buffer, checksumming what it read), appends
// `stamp` with that checksum and its length, and flushes the file. Answers the stamp written. On
// failure `temp` is removed.
std::expected<CopyStamp, CopyFailure> write_stamped_copy(int source, std::uint64_t bytes,
                                                         const std::filesystem::path& temp, CopyStamp stamp);

// Appends `stamp` (its length and checksum computed from the file) to the database file `path`
// that a snapshot just wrote, and flushes it.
std::expected<CopyStamp, CopyFailure> stamp_file(const std::filesystem::path& path, CopyStamp stamp);

// Whether a copy's pages still are what its stamp says: read whole and checksummed.
enum class CopyPages { Match, Differ, Unreadable };
struct CopyRead {
  CopyPages verdict = CopyPages::Unreadable;
  std::string text;  // why it could not be read
};
// A raised `stop` ends the read between two chunks: Unreadable, and nothing is known.
CopyRead verify_copy_pages(const std::filesystem::path& path, const CopyStamp& stamp,
                           const std::atomic<bool>* stop = nullptr);
// The same for the first `stamp.page_bytes` of a file the caller has open (the library itself).
CopyRead verify_pages(int fd, const CopyStamp& stamp, const std::atomic<bool>* stop = nullptr);

// The library's own generation and session (`library_copy_stamp`); none when the file has no such
// table (a library no stop has stamped yet, or another program's database).
struct LibraryStamp {
  std::uint64_t generation = 0;
  std::uint64_t session = 0;
  bool operator==(const LibraryStamp&) const = default;
};
std::optional<LibraryStamp> read_library_stamp(const std::filesystem::path& path);
std::optional<LibraryStamp> read_library_stamp(Connection& conn);
// Sets the library's stamp, creating its table when missing, in one transaction.
std::expected<void, std::string> write_library_stamp(Connection& conn, const LibraryStamp& stamp);

// This process's session number: random, fixed for the process's life (a forked child draws its
// own), never 0.
std::uint64_t this_session();

}  // namespace orlix::db
