#pragma once
// A project's folder and the exporter's folder in it, found from the `.uproject`'s path alone
// (pure text and path logic; nothing is read from disk).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orlix::registry {

// The folder that holds a `.uproject`; none when the path has none. Windows-style text (a
// drive letter or a share) keeps its own separators on every system.
std::optional<std::string> project_folder_of(const std::string& uproject_path);

// The name of the exporter's folder in a project's folder.
inline constexpr std::string_view kLinkDataFolderName = "OrlixLinkData";

// The exporter's folder of the project in `project_dir`: `<project dir>/OrlixLinkData`.
std::filesystem::path link_data_folder(const std::filesystem::path& project_dir);

// The exporter's `OrlixLinkData` folder beside a `.uproject`, in the path's own form (see
// `project_folder_of`); none when the path has no folder.
std::optional<std::string> link_data_folder_of(const std::string& uproject_path);

}  // namespace orlix::registry
