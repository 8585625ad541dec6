#pragma once
// Probes of a project's place on disk: reachable, on which drive, cloud-synchronised.
// They never fail: whatever cannot be read counts as absent, unavailable or not a placeholder.
//
// Drives on Linux: Windows-style text keeps its rules ("C:\..." is drive "C", whose root
// never exists here; "\\server\share" is "UNC", always available). A POSIX path's drive is
// the mount point that holds it: the folder under /media/<user>, /run/media/<user> or /mnt
// where removable and extra drives are mounted (known even while unplugged, unless that folder
// is an ordinary one holding entries without being mounted), else the deepest mount point other
// than "/" that holds it; a drive is available while mounted.
#include <cstdint>
#include <optional>
#include <string>

namespace orlix::registry {

bool is_project_path_accessible(const std::string& path);
std::optional<std::string> drive_letter_of(const std::string& path);
bool is_drive_available(const std::string& drive);
// Windows file attributes offline / recall on open / recall on data access.
bool is_cloud_placeholder_attributes(std::uint32_t attributes);
// Linux files have none of those attributes: always false.
bool is_cloud_placeholder(const std::string& path);
bool is_likely_cloud_path(const std::string& path);

namespace testing {
// Looks for the folders where drives are mounted (media, run/media, mnt) under `base` instead of
// under "/" ("/" restores them).
void set_mount_folders_base(std::string base);
}  // namespace testing

}  // namespace orlix::registry
