#pragma once
// A registered project's root collection and its project id.
//
// The root collection of a project is the top-level asset collection "project-<row id>"; the
// asset pass places the project's folder collections below it. It is made once, when the
// project is registered with link-data content, and made again by the asset pass when it went
// missing. Anchoring settles the project id between the row and the `.uproject` after an asset
// pass: the file's id wins; a file without one receives the row's.
//
// None of these opens a transaction: each runs on the caller's connection and thread.
#include <cstdint>
#include <expected>
#include <string>

namespace orlix::db {
class Connection;
}

namespace orlix::registry {

// "project-" followed by the row id.
std::string project_root_collection_id(std::int64_t project_id);

// Gives the project its root collection once, when its link-data folder has content.
std::expected<void, std::string> ensure_initial_project_collection(db::Connection& conn, std::int64_t project_id,
                                                                   const std::string& project_name,
                                                                   bool link_data_has_content);

// Keeps the root collection present and named after the project, for projects with link-data
// content.
std::expected<void, std::string> ensure_project_root_collection(db::Connection& conn, std::int64_t project_id,
                                                                const std::string& project_name);

// Makes the row and the `.uproject` carry the same project id (or queues the write of a
// locked file).
std::expected<void, std::string> anchor_project(db::Connection& conn, std::int64_t project_id);

}  // namespace orlix::registry
