#pragma once
// Stand-in for drive letters on Linux: drives are mount points.
#include <functional>
#include <string>
#include <vector>

namespace orlix::platform {

// The mount points now mounted (from /proc/self/mountinfo, octal escapes decoded).
std::vector<std::string> current_mount_points();

// The file-system type (mountinfo's, e.g. "ext4", "nfs4", "fuse.sshfs") of the mount that holds
// an absolute path: the deepest mount point above it. Empty when none can be read.
std::string mount_type_of(const std::string& path);

// Replaces the mount table with a fixed one (none: back to the real table).
void set_mount_table_source(std::function<std::vector<std::string>()> source);

}  // namespace orlix::platform
