#pragma once
// What tells one state of a file from another without reading it, for the stop (the file the
// session opened) and the earlier format's clean-stop record alike.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace orlix::db {

// The file's device and inode, size, modification and status-change times (nanoseconds), and for
// a database its header's change counter (zero for other files).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint32_t change_counter = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Whether identify_file reads the database header's change counter too.
enum class Identify { FileOnly, WithHeader };

// The identity of the regular file at `path` (links followed, as SQLite opens it); none when it
// is missing, not a regular file, or (WithHeader) its header cannot be read.
std::optional<FileIdentity> identify_file(const std::filesystem::path& path, Identify what);

}  // namespace orlix::db
