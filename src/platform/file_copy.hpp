#pragma once
// The system's file copy, done so that a reader never sees half a file at the target and a
// copy that fails never harms the file it was to replace.
#include <expected>
#include <filesystem>
#include <string>

namespace orlix::platform {

enum class ExistingTarget {
  Replace,  // the copy takes the place of a file already at the target
  Keep,     // a file already at the target (even one that appears meanwhile) stays
};

enum class Placed { Copied, TargetKept };

// Copies the regular file `source` to `target` through `temp`, a new name beside the target:
// the content goes to `temp` (created, never opened through a link), then `temp` takes the
// target's place: renamed over it (Replace), or linked in only while no entry has the name
// (Keep; TargetKept when one has). A file that is replaced is first flushed to disk, so a
// crash leaves the old file or the new one; a new file is not flushed. On failure `temp` is
// removed and the target is as it was; the error is the system's text. A source that is not a
// regular file (a FIFO, a device, a folder) is refused without being waited on.
std::expected<Placed, std::string> copy_file_into_place(const std::filesystem::path& source,
                                                        const std::filesystem::path& target,
                                                        const std::filesystem::path& temp, ExistingTarget existing);

// The same copy with `target` and `temp` names in the open folder `dir` (or paths, with
// AT_FDCWD): the new file is made, renamed and removed relative to that descriptor, so the
// folder cannot be exchanged for another between the check and the write.
std::expected<Placed, std::string> copy_file_into_place_at(const std::filesystem::path& source, int dir,
                                                           const std::string& target, const std::string& temp,
                                                           ExistingTarget existing);

// Copies the regular file `source` into a new file `temp` (created, never opened through a link,
// not flushed): the content for a durable replace (replace_file_durably) to put in place. On
// failure `temp` is removed; the error is the system's text.
std::expected<void, std::string> copy_file_to_new(const std::filesystem::path& source,
                                                  const std::filesystem::path& temp);

}  // namespace orlix::platform
