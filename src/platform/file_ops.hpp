#pragma once
// File operations that stand in for the Windows ones the `.uproject` layer relies on: the
// read-only attribute (here: a mode without any write bit), the open that tells a file held
// by another program (here: an exclusive advisory lock), whole reads; and the one durable
// replace of a file that the `.uproject` writer and the library's backup and restore share.
#include <expected>
#include <filesystem>
#include <functional>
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

struct ReplaceOptions {
  // Runs once the temporary file is whole on disk, just before it replaces the target (the
  // `.uproject` writer's backup copy of the old file).
  std::function<void()> before_rename = {};
  // The replace goes on when the flush of the temporary file fails (the library restore).
  bool flush_may_fail = false;
};

// Where a durable replace failed. The target is as it was and the temporary file is gone
// (except a link planted at its name, which is never followed nor removed).
struct ReplaceFailure {
  enum class Stage {
    Temp,    // making the temporary file or flushing it to disk
    Rename,  // putting it in the target's place
  };
  Stage stage = Stage::Temp;
  std::string message;
};

// Replaces `target` durably: the new content is made in `temp` (beside the target) and
// flushed to disk, the temporary file is renamed over the target, then the folder's entries
// are flushed. Readers see the old file or the new one, whole, never a part.
//
// Here the new content is `bytes`, written to `temp` created (or truncated) with `perms`.
// `temp` is opened without following a link, so a link planted at its name is refused and
// left alone.
std::expected<void, ReplaceFailure> replace_file_durably(const std::filesystem::path& target,
                                                         const std::filesystem::path& temp,
                                                         std::string_view bytes, std::filesystem::perms perms,
                                                         const ReplaceOptions& options = {});

// Makes the new content at the temporary path (a copy, a database snapshot); answers an error
// text. A fill that fails removes what it made itself.
using FillTemp = std::function<std::expected<void, std::string>(const std::filesystem::path& temp)>;

// The same replace with the new content made by `fill`.
std::expected<void, ReplaceFailure> replace_file_durably(const std::filesystem::path& target,
                                                         const std::filesystem::path& temp, const FillTemp& fill,
                                                         const ReplaceOptions& options = {});

// Tests replace the flush of a durable replace to produce a failing disk; nullptr restores fsync.
using FileSyncFn = int (*)(int fd);
void set_file_sync_for_tests(FileSyncFn fn);

}  // namespace orlix::platform
