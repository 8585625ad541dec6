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

}  // namespace orlix::platform
