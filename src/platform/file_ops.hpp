#pragma once
// File operations that stand in for the Windows ones the `.uproject` layer relies on: the
// read-only attribute (here: a mode without any write bit), the open that tells a file held
// by another program (here: an exclusive advisory lock), whole reads, durable writes.
#include <expected>
#include <filesystem>
#include <optional>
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
// Windows original, which also answers for folders.
bool metadata_readable(const std::filesystem::path& path);

// Whether two paths name one file (the same device and inode, links followed), however each
// is spelt. False when either cannot be looked at.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Opens the file for reading and writing and closes it again at once. Fails `locked` when the
// open is denied or another process holds an exclusive advisory lock (flock) on the file, and
// fails "not a regular file" for anything else (a FIFO, a device, a folder) without waiting.
std::expected<void, OpenFailure> probe_open_for_write(const std::filesystem::path& path);

struct ReadFailure {
  bool at_open = false;  // the open failed, not a later read
  std::string message;
};

// Reads the whole file through an 8 KiB buffer. Opens without blocking and refuses anything
// that is not a regular file ("not a regular file", as a failed read), so that a FIFO or a device put
// where a file was expected never holds the caller.
std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path);

// Creates or truncates `path` with the given permissions, writes all of `bytes` and flushes
// the file to disk. On any failure the file is removed again and the error text answered.
std::expected<void, std::string> write_file_synced(const std::filesystem::path& path,
                                                   std::string_view bytes,
                                                   std::filesystem::perms perms);

struct FileOwner {
  unsigned uid = 0;
  unsigned gid = 0;
};
// The owner and group of a file, following links; none when its metadata cannot be read.
std::optional<FileOwner> file_owner(const std::filesystem::path& path);

struct WriteFailure {
  bool owner_not_kept = false;  // the process may not give the file that owner or group
  std::string message;
};
// `write_file_synced`, giving the new file `owner` (when not null) before anything is written.
std::expected<void, WriteFailure> write_file_synced_as(const std::filesystem::path& path, std::string_view bytes,
                                                       std::filesystem::perms perms, const FileOwner* owner);

// Overwrites an existing regular file from its start with `bytes`, cuts off what followed and
// flushes it; the file keeps its owner, group and mode. A failure midway can leave the file
// partly written, so callers keep a copy of the old content first.
std::expected<void, std::string> rewrite_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// Flushes a folder's entries (a rename inside it) to disk. False when that failed.
bool sync_directory(const std::filesystem::path& dir);

// Tests replace the flush of written files to produce a failing disk; nullptr restores fsync.
using FileSyncFn = int (*)(int fd);
void set_file_sync_for_tests(FileSyncFn fn);

}  // namespace orlix::platform
