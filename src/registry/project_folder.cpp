/*
 * Derives a project's folder and its link-data folder from path text. Windows-style text is cut
 * and joined by hand, because std::filesystem on POSIX does not treat a backslash as a separator.
 */
#include "registry/project_folder.hpp"

#include "paths/windows_form.hpp"

namespace orlix::registry {

namespace fs = std::filesystem;

std::optional<std::string> project_folder_of(const std::string& uproject_path) {
  if (paths::is_windows_style(uproject_path)) {
    const auto pos = uproject_path.find_last_of("\\/");
    if (pos == std::string::npos || pos < 2) return std::nullopt;
    std::string folder = uproject_path.substr(0, pos);
    // "C:\Game.uproject" is cut to "C:", which on Windows means the drive's current folder, so the
    // backslash is put back.
    if (paths::is_bare_drive(folder)) folder += '\\';  // a file at the drive's root
    return folder;
  }
  const fs::path path(uproject_path);
  const fs::path parent = path.parent_path();
  // "Game.uproject" has an empty parent and "/" is its own.
  if (parent.empty() || parent == path) return std::nullopt;
  return parent.string();
}

fs::path link_data_folder(const fs::path& project_dir) { return project_dir / kLinkDataFolderName; }

std::optional<std::string> link_data_folder_of(const std::string& uproject_path) {
  auto folder = project_folder_of(uproject_path);
  if (!folder) return std::nullopt;
  if (paths::is_windows_style(uproject_path))
    return *folder + (folder->ends_with('\\') ? "" : "\\") + std::string(kLinkDataFolderName);
  return link_data_folder(*folder).string();
}

}  // namespace orlix::registry
