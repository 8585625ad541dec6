#pragma once
// The project trash: the projects the garbage collection moved there (list, restore, remove
// for good), and the removal of a project from the library whatever its trash flag.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "util/record.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::registry {

struct DeletedProjectRecord {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  std::optional<std::string> engine_version;
  std::int64_t asset_count = 0;
  std::optional<std::int64_t> deleted_at;
};
inline auto describe(std::type_identity<DeletedProjectRecord>) {
  return record<DeletedProjectRecord>(
      "DeletedProjectRecord", field("id", &DeletedProjectRecord::id), field("name", &DeletedProjectRecord::name),
      field("path", &DeletedProjectRecord::path), field("engineVersion", &DeletedProjectRecord::engine_version),
      field("assetCount", &DeletedProjectRecord::asset_count), field("deletedAt", &DeletedProjectRecord::deleted_at));
}

// The project trash, most recently trashed first; errors are the database's own text.
std::expected<std::vector<DeletedProjectRecord>, std::string> list_deleted_projects(db::Connection& conn);

// Takes a project out of the trash (also answers success for a project outside it).
std::expected<void, std::string> restore_deleted_project(db::Connection& conn, std::int64_t project_id);

// Removes every project in the trash, each in its own transaction; answers how many went.
std::expected<std::uint64_t, std::string> purge_deleted_projects(db::Connection& conn);

// Removes one project for good, only when it is in the trash.
std::expected<void, std::string> delete_trashed_project(db::Connection& conn, std::int64_t project_id);

// Removes a project with its assets and everything that refers to it, whatever its trash
// flag; answers whether a project row went.
std::expected<bool, std::string> remove_project(db::Connection& conn, std::int64_t project_id);

}  // namespace orlix::registry
