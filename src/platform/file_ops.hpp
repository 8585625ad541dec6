#pragma once
// File operations that stand in for the Windows ones the `.uproject` layer relies on: the
// read-only attribute (here: a mode without any write bit), the open that tells a file held
// by another program (here: an exclusive advisory lock), whole reads, durable writes.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orlix::platform {

// The read-only attribute: none of the owner, group and other write bits is set.
bool is_read_only_mode(std::filesystem::perms perms);

struct OpenFailure {
  bool locked = false;  // another holder keeps the file (or access was denied): worth retrying
  std::string message;
};

// Whether the path's metadata can be read, following links: the existence test of the
// Windows original, which also answers for folders. A link whose target is gone answers false.
bool metadata_readable(const std::filesystem::path& path);

// Whether the folder entry itself is there, not following a link: a link whose target is gone
// answers true. For files about to be moved or replaced, where the entry is what is moved.
bool entry_metadata_readable(const std::filesystem::path& path);

// Opens the file for reading and writing and closes it again at once. Fails `locked` when the
// open is denied or another process holds an exclusive advisory lock (flock) on the file.
std::expected<void, OpenFailure> probe_open_for_write(const std::filesystem::path& path);

struct ReadFailure {
  bool at_open = false;  // the open failed, not a later read
  std::string message;
};

// Reads the whole file through an 8 KiB buffer.
std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path);

// Creates or truncates `path` with the given permissions, writes all of `bytes` and flushes
// the file to disk. On any failure the file is removed again and the error text answered.
std::expected<void, std::string> write_file_synced(const std::filesystem::path& path,
                                                   std::string_view bytes,
                                                   std::filesystem::perms perms);

// Flushes a folder's entries (a rename inside it) to disk. False when that failed.
bool sync_directory(const std::filesystem::path& dir);

// Tests replace the flush of written files to produce a failing disk; nullptr restores fsync.
using FileSyncFn = int (*)(int fd);
void set_file_sync_for_tests(FileSyncFn fn);

}  // namespace orlix::platform
