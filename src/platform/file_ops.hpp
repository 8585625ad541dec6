#pragma once
// File operations that stand in for the Windows ones the `.uproject` layer relies on: the
// read-only attribute (here: a mode without any write bit), the open that tells a file held
// by another program (here: an exclusive advisory lock), whole reads; and the one durable
// replace of a file that the `.uproject` writer and the library's backup and restore share.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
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
// Windows original, which also answers for folders. A link whose target is gone answers false.
bool metadata_readable(const std::filesystem::path& path);

// Whether the folder entry itself is there, not following a link: a link whose target is gone
// answers true. For files about to be moved or replaced, where the entry is what is moved.
bool entry_metadata_readable(const std::filesystem::path& path);

// Whether two paths name one file (the same device and inode, links followed), however each
// is spelt. False when either cannot be looked at.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Opens the file for reading and writing and closes it again at once. Fails `locked` when the
// open is denied or another process holds an exclusive advisory lock (flock) on the file, and
// fails "not a regular file" for anything else (a FIFO, a device, a folder) without waiting.
std::expected<void, OpenFailure> probe_open_for_write(const std::filesystem::path& path);

struct ReadFailure {
  bool at_open = false;    // the open failed, not a later read
  bool too_large = false;  // larger than the reader's limit (message "file too large")
  std::string message;
};

// Reads the whole file through an 8 KiB buffer. Opens without blocking and refuses anything
// that is not a regular file ("not a regular file", as a failed read), so that a FIFO or a device put
// where a file was expected never holds the caller.
std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path);

// The same read of a file no larger than `max_bytes`: a larger one is refused by the size the
// opened file reports, before anything is read, and one that grows past the limit while it is
// read is refused too (`too_large`, "file too large").
std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// A regular file opened for reading, without blocking and following links, to be read piece by
// piece (an answer streamed from disk). The descriptor is closed with the last copy.
class OpenedFile {
 public:
  // Fails `at_open` when the open fails, "not a regular file" for anything else.
  static std::expected<OpenedFile, ReadFailure> open(const std::filesystem::path& path);

  // The size the file had when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to `max` bytes at `offset` into `out`; answers how many (0 at the end) or the
  // system's text.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* out, std::size_t max) const;
  // The open descriptor, at offset 0, for a reader that takes its own duplicate of it.
  int descriptor() const;

 private:
  struct Descriptor;
  std::shared_ptr<Descriptor> fd_;
  std::uint64_t size_ = 0;
};

struct FileOwner {
  unsigned uid = 0;
  unsigned gid = 0;
};
// The owner and group of a file, following links; none when its metadata cannot be read.
std::optional<FileOwner> file_owner(const std::filesystem::path& path);

struct ReplaceOptions {
  // The owner and group the new file gets before anything is written to it (the `.uproject`
  // writer keeps the old file's); none leaves the process's own.
  std::optional<FileOwner> owner = std::nullopt;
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
    Owner,   // the process may not give the temporary file the owner and group asked for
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
                                                         const std::filesystem::path& temp, std::string_view bytes,
                                                         std::filesystem::perms perms,
                                                         const ReplaceOptions& options = {});

// Makes the new content at the temporary path (a copy, a database snapshot); answers an error
// text. A fill that fails removes what it made itself.
using FillTemp = std::function<std::expected<void, std::string>(const std::filesystem::path& temp)>;

// The same replace with the new content made by `fill`.
std::expected<void, ReplaceFailure> replace_file_durably(const std::filesystem::path& target,
                                                         const std::filesystem::path& temp, const FillTemp& fill,
                                                         const ReplaceOptions& options = {});

// Overwrites an existing regular file from its start with `bytes`, cuts off what followed and
// flushes it; the file keeps its owner, group and mode. Not durable as a replace is: a failure
// midway can leave the file partly written, so callers keep a copy of the old content first.
// For a file whose owner a replacement could not keep.
std::expected<void, std::string> rewrite_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// Tests replace the flush of a durable replace to produce a failing disk; nullptr restores fsync.
using FileSyncFn = int (*)(int fd);
void set_file_sync_for_tests(FileSyncFn fn);

// Writes every byte, resuming after interrupted or short writes; false on an error (errno set).
bool write_all(int fd, std::string_view bytes);

// A descriptor to read a file through that leaves this process's record locks on it alone. POSIX
// releases every lock a process holds on a file when any one of its descriptors for that file is
// closed; the library is such a file (SQLite's shared lock on it is what keeps another process
// from removing its log). So a file that another descriptor of this process has open is read
// through one that stays open for the process's life, one per file, reused by each later read;
// any other file's descriptor is closed with this object.
class LockSafeFd {
 public:
  // Whether the descriptor stays open for the process's life or is closed with this object.
  enum class Kept { ClosedWithIt, ForTheProcess };
  LockSafeFd(int fd, Kept kept) : fd_(fd), kept_(kept == Kept::ForTheProcess) {}
  ~LockSafeFd();
  LockSafeFd(LockSafeFd&& other) noexcept : fd_(other.fd_), kept_(other.kept_) { other.fd_ = -1; }
  LockSafeFd& operator=(LockSafeFd&&) = delete;
  LockSafeFd(const LockSafeFd&) = delete;
  LockSafeFd& operator=(const LockSafeFd&) = delete;
  int get() const { return fd_; }
  // Whether the descriptor is one kept open for the process's life.
  bool kept() const { return kept_; }

 private:
  int fd_ = -1;
  bool kept_ = false;
};

// Opens `path` for reading (following a link, never blocking on a FIFO) as above; none when it
// cannot be opened (errno set).
std::optional<LockSafeFd> open_for_reading_beside_locks(const std::filesystem::path& path);

}  // namespace orlix::platform
