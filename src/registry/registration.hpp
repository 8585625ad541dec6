#pragma once
// Registration: a `.uproject` path, a display name and an optional engine version become
// exactly one row of `projects`, whose id is the answer. A project seen before is recognised
// by the project id stamped into its `.uproject` (also after its folder was moved), else by its
// path key; a copy of a registered project becomes a project of its own with a fresh id.
//
// Registration never begins, commits or rolls back a transaction: every caller runs it inside
// its own "BEGIN IMMEDIATE" and commits or rolls back afterwards. Trouble with the `.uproject`
// itself (unreadable, locked, read-only, a failed write) never fails it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orlix::db {
class Connection;
}

namespace orlix::registry {

// Registers the project; answers its row id, or an error text when a statement failed or the
// path has no parent folder.
std::expected<std::int64_t, std::string> upsert_project(db::Connection& conn, const std::string& name,
                                                        const std::string& uproject_path,
                                                        const std::optional<std::string>& engine_version);

// Inserts a new project row with the given id and gives it its initial collection when its
// link-data folder has content; answers the new row id.
std::expected<std::int64_t, std::string> insert_project(db::Connection& conn, const std::string& name,
                                                        const std::string& path_text,
                                                        const std::optional<std::string>& engine_version,
                                                        const std::string& uuid, bool link_data_has_content);

// What may be registered from outside (the page, the export log): an existing regular file
// named *.uproject in any ASCII letter case. Any other path would have its content rewritten as
// a project file. Errors: "Project path must be absolute: {}", "Project file does not exist: {}",
// "Not a .uproject file: {}".
std::expected<void, std::string> check_project_file(const std::string& path);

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
